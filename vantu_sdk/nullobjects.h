#pragma once

namespace qx::vantu_sdk {

namespace interfaces {
class IAttrInfo;
class IEnumItem;
class IInput;
class ILayout;
class INode;
class IOutput;
class IScene;
} // namespace interfaces

// What an empty handle's -> reaches: one shared object per interface whose every operation does
// nothing and answers a neutral value (false, 0, Null, an empty text or list, a null pointer;
// reads leave their out value neutral), so that an empty handle never dereferences null.
namespace nullobjects {

interfaces::IScene *scene();
interfaces::INode *node();
interfaces::IInput *input();
interfaces::IOutput *output();
interfaces::ILayout *layout();
interfaces::IAttrInfo *attrInfo();
interfaces::IEnumItem *enumItem();

} // namespace nullobjects

} // namespace qx::vantu_sdk
