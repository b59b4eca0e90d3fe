// The test programs are not beside the model reader that the build puts beside vantu: every
// import in them runs the reader the build made.

#include "vantu_gui/importprocess.h"

namespace {

const bool s_helperSet = [] {
    qx::gui::setImportHelperPath(VANTU_IMPORT_HELPER);
    return true;
}();

} // namespace
