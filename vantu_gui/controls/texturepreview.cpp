/*
 * Renders a 200 by 200 preview of a texture node by evaluating its output at a UV for each pixel.
 * The constructor finds the output and subscribes to node and scene for the supported types; their
 * signals lead to setPreview, which prepares the node, evaluates, converts colours and replaces
 * the label's pixmap. The mutex guards the node and output handles, which setPreview copies before
 * working without the lock. busy drops nested refreshes, and inEventGroup holds them back until a
 * group of scene events ends.
 */
#include "vantu_gui/controls/texturepreview.h"

#include "vantu_gui/appctx.h"
#include "vantu_gui/controls/inputpath.h"
#include "vantu_sdk/colorconfig.h"
#include "vantu_sdk/evalctx.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/nodevector.h"

#include <QColor>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QScrollArea>

#include <algorithm>
#include <utility>
#include <cmath>

namespace qx::gui {

namespace {

constexpr int Size = 200;

// Clamps before scaling, so values outside 0 to 1 saturate: 1.2 gives 255, and 0.5 gives 127.5,
// which rounds to 128.
int toByte(double value)
{
    return int(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}

} // namespace

ColorTextureCtx::ColorTextureCtx(vantu_sdk::interfaces::IOutput *output, void *data)
{
    m_output = output;
    m_data = data;
}

// The parameter node has been moved into the member of the same name, so the body must use
// this->node.
TexturePreview::TexturePreview(vantu_sdk::Node node, AppCtx *appCtx, QWidget *parent)
    : QWidget(parent), node(std::move(node)), appCtx(appCtx)
{
    scene = vantu_sdk::Scene(this->node ? this->node->scene() : nullptr);
    isTexform = this->node.isTypeOf(String("texform"));
    isFileTexture = this->node.isTypeOf(String("fileTexture"));

    label = new QLabel(this);
    scrollArea = new QScrollArea(this);
    grid = new QGridLayout(this);
    grid->setMargin(0);
    grid->setSpacing(8);
    scrollArea->setWidget(label);
    scrollArea->setWidgetResizable(true);
    scrollArea->setStyleSheet(QStringLiteral("margin-left:8px;margin-top:4px"));
    grid->addWidget(scrollArea);

    // For other types output stays empty, nothing is subscribed and setPreview blanks the label.
    if (isTexform || this->node.isTypeOf(String("colorTexture"))) {
        // The scene calls its observers, and so a refresh, with its own locks held: the mutex
        // comes after them and is never held while the scene is called.
        const vantu_sdk::Output found = this->node.output(String(isTexform ? "outUV" : "outColor"));
        {
            std::lock_guard lock(mutex);
            output = found;
        }
        this->node->subscribe(&nodeObserver);
        if (scene)
            scene->subscribe(&sceneObserver);
        connect(&nodeObserver, &NodeObserver::inputChanged, this, [this] { setPreview(); });
        connect(&nodeObserver, &NodeObserver::inputConnected, this, [this] { setPreview(); });
        // A colour space change may come from another node of the scene, which the node's own
        // observer would not report. Inside a group it is skipped, since the group's end refreshes
        // anyway.
        connect(&sceneObserver, &SceneObserver::inputChanged, this,
                [this](const vantu_sdk::Input &input) {
                    if (!inEventGroup && input && input.name() == String("colorSpace"))
                        setPreview();
                });
        connect(&sceneObserver, &SceneObserver::beginEventGroup, this,
                [this] { inEventGroup = true; });
        connect(&sceneObserver, &SceneObserver::endEventGroup, this, [this] {
            // Cleared first, because setPreview returns at once while the flag is set.
            inEventGroup = false;
            setPreview();
        });
        // The node's Prep may read what its inputs' nodes prepared.
        for (const vantu_sdk::Node &dependency :
             vantu_sdk::toVector(this->node->dependencies(false, false)))
            if (dependency)
                dependency->nodePrep();
    }

    QImage transparent(Size, Size, QImage::Format_ARGB32);
    transparent.fill(Qt::transparent);
    setPixmap(QPixmap::fromImage(transparent));
    setPreview();
}

TexturePreview::~TexturePreview()
{
    vantu_sdk::Node observed;
    bool subscribed = false;
    {
        // The node is let go outside the mutex, where its release may reach the scene.
        std::lock_guard lock(mutex);
        // After the swap the member is empty, so a refresh that takes the lock later finds no node
        // and does no evaluation.
        std::swap(observed, node);
        subscribed = bool(output);
    }
    // The observer is a member and is destroyed after this body, so the scene has to drop its
    // pointer before then.
    if (scene)
        scene->unsubscribe(&sceneObserver);
    if (subscribed && observed)
        observed->unsubscribe(&nodeObserver);
}

void TexturePreview::setPixmap(const QPixmap &pixmap)
{
    label->setPixmap(pixmap);
}

void TexturePreview::setPreview()
{
    // A refresh requested during another is dropped, not queued. This stops a signal raised by the
    // preparation or evaluation below from recursing into it.
    if (inEventGroup || busy)
        return;
    busy = true;
    // Resets busy on every way out, including the early return below; a flag left set would block
    // all later refreshes.
    struct ClearBusy {
        bool &flag;
        ~ClearBusy() { flag = false; }
    } clearBusy{busy};

    vantu_sdk::Node shownNode;
    vantu_sdk::Output shownOutput;
    {
        std::lock_guard lock(mutex);
        shownNode = node;
        shownOutput = output;
    }
    if (!shownOutput || !shownNode) {
        setPixmap(QPixmap());
        return;
    }

    // Refreshes run on the GUI thread one at a time (busy); the handles keep node and output
    // alive meanwhile.
    shownNode->nodePrep();
    QImage image(Size, Size, QImage::Format_RGB32);

    const String display = appCtx ? appCtx->displaySpace() : String("sRGB");
    const String fileSpace = util::getFileTextureColorSpace(shownNode);
    // Each conversion is a (from, to) pair; an unknown space leaves the colour unchanged.
    std::pair<String, String> steps[2];
    int stepCount = 0;
    // The pairs are applied in order: a file texture goes from linear to the file's space and from
    // there to the display's, other nodes straight from linear to the display's.
    if (isFileTexture) {
        steps[stepCount++] = {String("linear"), fileSpace};
        steps[stepCount++] = {fileSpace, display};
    } else {
        steps[stepCount++] = {String("linear"), display};
    }

    // The raw pointers stay usable through the loops because shownOutput and shownNode hold their
    // handles until the method returns.
    vantu_sdk::interfaces::IOutput *evaluated = shownOutput.get();
    vantu_sdk::interfaces::INode *owner = evaluated->node();
    void *data = owner ? owner->data() : nullptr;
    // A chain too deep to evaluate is told once a preview, not once a pixel.
    vantu_sdk::interfaces::IScene *evaluatedScene = owner ? owner->scene() : nullptr;
    vantu_sdk::resetEvaluationCut(evaluatedScene);
    for (int y = 0; y < Size; ++y) {
        ColorTextureCtx ctx(evaluated, data);
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < Size; ++x) {
            // One pixel is 1/200 of the UV square: x 100, y 50 gives (0.5, 0.25), and the last
            // pixel gives 0.995. Row 0 is the top of the image, so v grows downwards.
            ctx.uvSets[0] = vantu_sdk::UV{float(x * 0.005), float(y * 0.005)};
            if (isTexform) {
                vantu_sdk::Vec2d uv{0.0, 0.0};
                // A failed evaluation may have written part of the result, so it is reset; the
                // pixel is then black.
                if (!evaluated->eval(uv, &ctx))
                    uv = vantu_sdk::Vec2d{0.0, 0.0};
                // The transformed UV is shown as colour, u in red and v in green: (1.5, 0.25)
                // gives red 255 and green 64.
                row[x] = qRgba(toByte(uv.x), toByte(uv.y), 0, 255);
                continue;
            }
            vantu_sdk::Rgbad colour{0.0, 0.0, 0.0, 1.0};
            if (!evaluated->eval(colour, &ctx))
                colour = vantu_sdk::Rgbad{0.0, 0.0, 0.0, 1.0};
            // Narrows the channels to float precision and forces alpha to 1, so the node's own
            // alpha does not reach the colour conversion.
            colour = vantu_sdk::Rgbad{float(colour.r), float(colour.g), float(colour.b), 1.0};
            for (int i = 0; i < stepCount; ++i)
                colour = vantu_sdk::ColorConfig::transform(colour, steps[i].first, steps[i].second);
            row[x] = qRgba(toByte(colour.r), toByte(colour.g), toByte(colour.b), 255);
        }
    }
    vantu_sdk::reportEvaluationCut(evaluatedScene);
    setPixmap(QPixmap::fromImage(image));
}

} // namespace qx::gui
