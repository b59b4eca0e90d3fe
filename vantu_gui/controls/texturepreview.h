#pragma once

#include "vantu_gui/nodeobserver.h"
#include "vantu_gui/sceneobserver.h"
#include "vantu_sdk/evalctx.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/output.h"
#include "vantu_sdk/scene.h"

#include <QPixmap>
#include <QWidget>

#include <mutex>

class QGridLayout;
class QLabel;
class QScrollArea;

namespace qx::gui {

class AppCtx;

// The evaluation context of a preview pixel: the pixel's coordinates as the first of 16 UV
// sets, every other query neutral.
class ColorTextureCtx : public vantu_sdk::EvalCtx {
public:
    ColorTextureCtx(vantu_sdk::interfaces::IOutput *output, void *data);

    uint64_t numUVs() const override { return 16; }
    const vantu_sdk::UV *uvs() const override { return uvSets; }

    vantu_sdk::UV uvSets[16] = {};
};

// What a colour texture computes over the unit UV square, 200 x 200 pixels in the display
// colour space, or the UV coordinates a texture transform produces. Follows the node's edits,
// colour-space changes anywhere in the scene, and the ends of event groups.
class TexturePreview : public QWidget {
    Q_OBJECT

public:
    TexturePreview(vantu_sdk::Node node, AppCtx *appCtx, QWidget *parent);
    ~TexturePreview() override;

    // Evaluates the node once per pixel and shows the image; nothing while the scene is inside
    // an event group or a refresh is running.
    void setPreview();

    bool busy = false;
    bool inEventGroup = false;
    vantu_sdk::Node node;
    vantu_sdk::Scene scene;
    vantu_sdk::Output output;
    bool isTexform = false;
    bool isFileTexture = false;
    // Guards node and output, which destruction clears; held for nothing else, so that it is
    // always taken after the scene's locks and never before them.
    std::mutex mutex;
    AppCtx *appCtx;
    NodeObserver nodeObserver;
    SceneObserver sceneObserver;
    QLabel *label;
    QScrollArea *scrollArea;
    QGridLayout *grid;

public Q_SLOTS:
    void setPixmap(const QPixmap &pixmap);
};

} // namespace qx::gui
