/*
 * Supplies the starting scene as one constant text. Its blocks refer to each other by name: global
 * leads to state, state to settings and world, and world to the transforms that hold the camera,
 * sphere and plane. Renaming a block therefore means changing each reference to it as well.
 */
#include "vantu_gui/windows/defaultscene.h"

namespace qx::gui {

// The pointer is to a string literal: it stays valid for the whole run and must not be freed. The
// transforms of the camera and sphere are stored twice, as a matrix and as position, rotation and
// scale under _meta, so an edit has to change both. For the sphere, the matrix's last row and pos
// both give z 0.025; that equals its radius, so it rests on the plane at z 0. Its rotation of
// 2.0071 radians is 115 degrees, whose cosine is the matrix's first entry, -0.4226.
const char *defaultSceneText()
{
    // A camera looking at a small sphere on a plane under a colour dome, in the text format.
    return R"VSA(
# vantu scene
# version: 20200620
# time: 2020-12-17T15:55:01-0600

global global:
  .states[*]               = state;

state state:
  .settings                = settings;
  .world                   = world;

settings settings:
  .beautyPass              = beautyPass;
  .camera                  = camera;
  .environment             = colorDome;
  .iprScale                = 100f;
  .threads                 = -1;

xform world:
  .children[*]             = cameraXform;
  .children[*]             = sphereXform;
  .children[*]             = planeXform;
  .steps[0].__sca          = vec3(1 1 1);
  ._meta.steps.xform.sca   = vec3(1 1 1);

camera camera:
  .lens                    = thinLens;
  .resolution              = vec2(640 480);
  .sensor                  = sensor;

xform cameraXform:
  .name                    = "camera";
  .children[*]             = camera;
  .steps[0].xform          = mat4(0.009135454576 0.00406736643 0 0 0.000706290769 -0.001586355039 -0.00984807753 0 -0.004005573992 0.008996666486 -0.001736481775 0 0.056820115674 -0.128621068019 0.049290553786 1);
  ._meta.steps.xform.pos   = pos3(0.056820115674 -0.128621068019 0.049290553786);
  ._meta.steps.xform.rot   = vec3(-1.745329251994 0 0.418879020479);
  ._meta.steps.xform.sca   = vec3(0.009999999999 0.01 0.009999999991);

sensor sensor;
thinLens thinLens:
  .steps[0].fStop          = 32.0001f;
  .steps[0].focalLen       = 50f;
  .steps[0].focusDist      = 0.118f;

sphere sphere:
  .radius                  = 0.025f;

xform sphereXform:
  .name                    = "sphere";
  .children[*]             = sphere;
  .steps[0].xform          = mat4(-0.422618261741 0.906307787037 0 0 -0.906307787037 -0.422618261741 0 0 0 0 1 0 0 0 0.025 1);
  ._meta.steps.xform.pos   = pos3(0 0 0.025);
  ._meta.steps.xform.rot   = vec3(0 0 2.007128639793);
  ._meta.steps.xform.sca   = vec3(1 1 1);

plane plane:
  .sizeX                   = 0.5f;
  .sizeY                   = 0.5f;

xform planeXform:
  .name                    = "plane";
  .children[*]             = plane;
  ._meta.steps.xform.sca   = vec3(1 1 1);

colorDome colorDome;
beautyPass beautyPass;
)VSA";
}

} // namespace qx::gui
