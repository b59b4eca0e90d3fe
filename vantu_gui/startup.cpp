/*
 * Takes the program from its parsed command line to the exit status of its event loop. QX_main
 * first answers the options that only print something, and returns before any Qt application
 * object exists. Otherwise it picks one mode, prepares the environment and Qt's global attributes,
 * creates the application, and then builds the window for that mode. That order matters, since Qt
 * reads its plug-in variables and several attributes while the application object is being
 * constructed. The small functions above it supply the texts, the mode and the first window's
 * geometry.
 */
#include "vantu_gui/startup.h"

#include "engine/engine.h"
#include "foundation/args.h"
#include "foundation/fs.h"
#include "foundation/hwinfo.h"
#include "foundation/logging.h"
#include "foundation/os.h"
#include "foundation/path.h"
#include "foundation/savefile.h"
#include "foundation/string.h"
#include "foundation/stringvector.h"
#include "foundation/time.h"
#include "foundation/version.h"
#include "vantu_gui/app.h"
#include "vantu_gui/windows/modewindows.h"
#include "vantu_gui/windows/splashscreen.h"
#include "vantu_sdk/colorconfig.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QRect>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

const char *const ProductName = "Vantu";
const char *const ProgramName = "vantu";

using qx::gui::hostName;
using qx::gui::sessionTime;
using qx::gui::versionText;

// The version as Qt and the application names carry it: three parts.
qx::String shortVersionText()
{
    return qx::String::format("%llu.%llu.%llu", VANTU_VERSION_MAJOR, VANTU_VERSION_MINOR,
                              VANTU_VERSION_PATCH);
}

// The values index ModeNames, so a new mode needs its name at the same position there.
enum Mode {
    Unset = 0,
    ConsoleMode = 1,
    RenderWindowMode = 2,
    SceneEditor = 3,
    NodeEditor = 4,
    MaterialEditor = 5
};

const char *const ModeNames[] = {"unset",        "Console",     "Render Window",
                                 "Scene Editor", "Node Editor", "Material Editor"};

// The mode the options ask for, tested in a fixed order whatever their order on the command
// line; a second mode option is a conflict, reported on standard output, and answers Unset.
Mode applicationMode(const qx::Args &args)
{
    const struct {
        const char *option;
        Mode mode;
    } options[] = {{"nogui", ConsoleMode},
                   {"renderwindow", RenderWindowMode},
                   {"sceneeditor", SceneEditor},
                   {"nodeeditor", NodeEditor},
                   {"materialeditor", MaterialEditor}};
    Mode mode = Unset;
    for (const auto &o : options) {
        if (!args.have(o.option))
            continue;
        // With both sceneeditor and nogui given, nogui is met first in the table, so the message
        // says that Scene Editor cannot be set because Console already is.
        if (mode != Unset) {
            std::printf("ERROR: cannot set app to %s, it is already set to %s.", ModeNames[o.mode],
                        ModeNames[mode]);
            std::fflush(stdout);
            return Unset;
        }
        mode = o.mode;
    }
    // Unset at this point means that no mode option was given, which selects the default; the
    // caller therefore sees Unset only after a conflict.
    return mode == Unset ? RenderWindowMode : mode;
}

std::unique_ptr<qx::gui::RenderWindow> makeWindow(Mode mode, const qx::Args &args)
{
    switch (mode) {
    case SceneEditor: return std::make_unique<qx::gui::FramelessSceneWindow>(args);
    case NodeEditor: return std::make_unique<qx::gui::FramelessNodeWindow>(args);
    case MaterialEditor: return std::make_unique<qx::gui::FramelessMaterialWindow>(args);
    // Serves RenderWindowMode; QX_main has already returned for Unset and ConsoleMode, so neither
    // gets this far.
    default: return std::make_unique<qx::gui::FramelessRenderWindow>(args);
    }
}

qx::String applicationName(Mode mode, const qx::String &version)
{
    // The mode goes in front of the bracketed version: version 21.3.0 in NodeEditor mode gives
    // "Vantu Node Editor [21.3.0]".
    const char *prefix = mode == SceneEditor      ? "Vantu Scene Editor"
                         : mode == NodeEditor     ? "Vantu Node Editor"
                         : mode == MaterialEditor ? "Vantu Material Editor"
                                                  : "Vantu";
    return qx::String::format("%s [%s]", prefix, version.buf());
}

void writeOut(const qx::String &text)
{
    // Written by length and not as a format string, so percent signs in the help or licence text
    // come out unchanged.
    std::fwrite(text.buf(), 1, text.length(), stdout);
    std::fflush(stdout);
}

// The help page: a header, the usage line with every option's short form, then each option
// with all its spellings and its help text.
qx::String helpText(const qx::Args &args, const qx::String &version, const char *usage,
                    const char *example)
{
    const qx::String usageText(usage);
    const qx::String exampleText(example);

    qx::StringVector shortForms;
    for (const qx::Args::Arg &arg : args.args)
        shortForms.push_back(arg.forms[0]);

    qx::String text;
    text << "\n";
    text << qx::String::format("%s %s\n", ProductName, version.buf());
    text << "\nUSAGE\n\n";
    // The separating space is added only when there is a usage text, so an empty one leaves no
    // double gap.
    text << qx::String::format("    %s%s%s [%s]\n", ProgramName, usageText.isEmpty() ? "" : " ",
                               usageText.buf(), shortForms.join("|").buf());
    if (!exampleText.isEmpty())
        text << qx::String::format("\nEXAMPLE\n\n    %s %s\n", ProgramName, exampleText.buf());
    text << "\nOPTIONS\n";
    for (const qx::Args::Arg &arg : args.args) {
        const qx::String value = arg.valueHint.isEmpty()
                                     ? qx::String("")
                                     : qx::String::format(":<%s>", arg.valueHint.buf());
        // Adds the value hint to one spelling: a hint of "path" appends ":<path>", and an empty
        // hint appends nothing. The indexes 0 to 3 are used below without a check, so every option
        // record must carry at least four forms.
        const auto form = [&](uint64_t i) { return arg.forms[i] + value; };
        text << qx::String::format("\n    %s\n\n", arg.longForm.buf());
        text << qx::String::format("        %s [ %s ]\n", form(0).buf(), form(1).buf());
        text << qx::String::format("        %s [  %s ]\n", form(2).buf(), form(3).buf());
        for (uint64_t i = 4; i < arg.forms.count(); ++i)
            text << qx::String::format("        %s\n", arg.forms[i].buf());
        text << qx::String::format("\n        NOTES: %s\n", arg.helpText.buf());
    }
    text << "\n\n";
    return text;
}

// Started through a PATH search, argv[0] is a bare name that names no file in the current
// directory; it then names the executable when one of the PATH directories holds it.
bool knownExecutable(const qx::String &token)
{
    if (qx::fs::Path::isFile(token))
        return true;
    // A token with a slash already names a place, so it is not looked up in PATH; an empty token
    // could name no file there.
    if (token.isEmpty() || token.contains("/"))
        return false;
    for (const qx::String &dir : qx::os::getEnv("PATH").split(':'))
        if (qx::fs::Path::isFile(qx::fs::Path::join(dir, token)))
            return true;
    return false;
}

void logMachineInfo(const qx::String &version)
{
    qx::logBanner("%s %s", ProductName, version.buf());
    qx::logCustom(" Machine:  %s", hostName().buf());
    qx::logCustom(" Locale:   %s", qx::os::currentLocale().buf());
    qx::logCustom(" Session:  %s", sessionTime().buf());
    qx::logCustom(" OS Info:  %s", qx::hw::osInfo().buf());
    qx::logCustom(" HW Info:  %s", qx::hw::hwInfo().buf());
}

} // namespace

namespace qx::gui {

String versionText()
{
    return String::format("%llu.%llu.%llu.%llu", VANTU_VERSION_MAJOR, VANTU_VERSION_MINOR,
                          VANTU_VERSION_PATCH, VANTU_VERSION_TWEAK);
}

String hostName()
{
    // sysconf answers -1 when the system sets no fixed limit, hence the fallback of 255.
    long size = sysconf(_SC_HOST_NAME_MAX);
    if (size <= 0)
        size = 255;
    // The longest name fills all HOST_NAME_MAX bytes, so the buffer holds one more for the NUL,
    // and all of it is offered: glibc refuses (ENAMETOOLONG) a name whose NUL does not fit.
    std::vector<char> name(size_t(size) + 1, '\0');
    if (gethostname(name.data(), name.size()) != 0)
        return String("");
    // POSIX leaves open whether a name cut to fit is terminated, so the last byte is forced to NUL
    // before the buffer is read as a C string.
    name.back() = '\0';
    return String(name.data());
}

String sessionTime()
{
    return sys::impl::Time::_strftime("%d-%m-%Y %I:%M:%S", sys::Time::now().local());
}

void setQtPluginPaths(const String &exeDir)
{
    // The folder is a sibling of the program's own folder, reached through its parent. The
    // variables must be in place before the application object is created, because Qt loads its
    // platform plug-in then.
    const fs::Path plugins(fs::Path::join(exeDir, "../PlugIns"), false);
    const fs::Path platforms(plugins.normalized() + "/platforms", false);
    if (fs::Path::isDir(plugins.normalized()))
        os::setEnv("QT_PLUGIN_PATH", plugins.normalized());
    if (fs::Path::isDir(platforms.normalized()))
        os::setEnv("QT_QPA_PLATFORM_PLUGIN_PATH", platforms.normalized());
}

bool nativeDialogsWanted(const String &useQtDialogs)
{
    // Any value other than "1" keeps the native dialogs, an empty one included; " 1 " is trimmed
    // and turns them off.
    return useQtDialogs.trim() != "1";
}

void showFirstWindow(QWidget &window, int width, int height)
{
    // A window without a screen falls back to the primary one. With no screen at all the rectangle
    // stays invalid, and the requested size is used as it is.
    const QScreen *screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    // Both dimensions must fit: 2000 x 1280 is used as asked on an available area of 2560 x 1400,
    // but 1920 x 1040 goes on to the maximised case.
    if (!available.isValid() || (width <= available.width() && height <= available.height())) {
        window.resize(width, height);
        window.show();
        return;
    }
    // Without a window manager the geometry alone fits the window in; with one, maximising
    // also leaves room for its frame, and un-maximising keeps the window on the screen.
    window.setGeometry(available);
    window.showMaximized();
}

} // namespace qx::gui

int QX_main(qx::Args &args)
{
    const qx::String version = versionText();
    // Answered before the options are added, as it needs none of them.
    if (args.version) {
        writeOut(version);
        return 0;
    }

    // These records have to be added before the help branch below, which builds its page from
    // args.args.
    args.add("ng", "nogui", "", "Start the application in console mode.");
    args.add("rw", "renderwindow", "",
             "Start the application in Render Window mode. This is the default.");
    args.add("se", "sceneeditor", "", "Start the application in Scene Editor mode.");
    args.add("ne", "nodeeditor", "", "Start the application in Node Editor mode.");
    args.add("me", "materialeditor", "", "Start the application in Material Editor mode.");
    args.add("r", "render", "",
             "Start rendering immediately (requires -i:<path> and --renderwindow mode).");
    args.add("sc", "showconsole", "",
             "Leave the console window open. When starting from a console, use this flag to "
             "prevent that console being closed.");
    args.add("ns", "nosplash", "", "Prevent showing of splash screen in gui mode.");
    args.add("mi", "machineinfo", "", "Print machine/os info and exit.");
    args.add("tp", "thirdparty", "", "Print third-party licenses used by Vantu and exit.");

    if (args.help) {
        writeOut(helpText(args, version, "[-i:path] [-o:path]", ""));
        return 0;
    }

    // Options that no record accepts are ignored without a message.
    if (args.tokens.count() > 0 && !knownExecutable(args.tokens[0]))
        qx::logError("Argument 0 is not a known executable: %s", args.tokens[0].buf());

    // This and the machine information finish without creating a QApplication, so they also work
    // where there is no display.
    if (args.have("thirdparty")) {
        const qx::String notices = qx::vantu_sdk::Engine::thirdPartyLicenseInfo();
        if (notices.isEmpty()) {
            writeOut("Failed to retrieve embedded license text\n");
            return 1;
        }
        writeOut(notices);
        return 0;
    }

    if (args.have("machineinfo")) {
        logMachineInfo(version);
        return 0;
    }

    // Before anything reads the colour configuration, which is read once per process.
    qx::vantu_sdk::ColorConfig::useUserDirectoryConfig();

    const Mode mode = applicationMode(args);
    // applicationMode has already printed the conflict, so only the failing status is left to
    // return.
    if (mode == Unset)
        return 1;
    if (mode == ConsoleMode) {
        writeOut("Application started in console mode, but we don't actually support this yet.\n");
        return 1;
    }

    // Archive saves that were killed leave their scene copies in the temporary directory; a
    // day is far longer than any save of a running instance takes.
    qx::fs::removeStalePrivateDirs(qx::fs::privateTempPrefix(), 24 * 60 * 60);

    // The showconsole option changes nothing here.
    qx::os::s_useHighPriority = true;
    qx::gui::setQtPluginPaths(qx::fs::exeDir());

    const bool nativeDialogs = qx::gui::nativeDialogsWanted(qx::os::getEnv("VANTU_USE_QT_DIALOGS"));
    // Qt requires attributes such as high-DPI scaling and shared OpenGL contexts to be set before
    // the application object is constructed; set later, they would have no proper effect.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL, true);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, true);
    QCoreApplication::setAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles, true);
    QCoreApplication::setAttribute(Qt::AA_DisableWindowContextHelpButton, true);
    QCoreApplication::setAttribute(Qt::AA_NativeWindows, false);
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings, true);
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets, false);
    // The attribute is a negative one, so the wish for native dialogs is inverted here.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, !nativeDialogs);
    QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, true);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);

    // Resources linked in from a static library are registered only by this call. The macro must
    // be used outside any namespace, which holds here because QX_main is a global function.
    Q_INIT_RESOURCE(vantu);

    const qx::String shortVersion = shortVersionText();
    // Declared before the splash screen and the window, so it is destroyed after them even on an
    // early exit from this function; widgets must not outlive the application object.
    qx::gui::App app(args.argc, args.argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Vantu"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("vantu.invalid"));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(shortVersion.buf()));
    // A QSettings constructed without arguments takes this format and the organisation and
    // application names, so they are set before any window is built.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    // QApplication takes ownership of the style, so it is not deleted here.
    QApplication::setStyle(new DarkStyle);

    const QIcon icon(QStringLiteral(":/res/vantu.ico"));
    // The name contains the mode and the three-part version, so settings stored under the default
    // names are separate for each mode and version.
    QCoreApplication::setApplicationName(
        QString::fromUtf8(applicationName(mode, shortVersion).buf()));

    std::unique_ptr<qx::gui::SplashScreen> splash;
    // Only Render Window mode has a splash screen. With nosplash the object is still made but
    // never shown here, and no timer is started for it.
    if (mode == RenderWindowMode) {
        splash = std::make_unique<qx::gui::SplashScreen>(nullptr);
        if (!args.have("nosplash")) {
            splash->show();
            // The event loop is not running yet, so events are handled once by hand to let the
            // splash screen appear before the window is built.
            QCoreApplication::processEvents();
            // The timer can fire only when events are processed, so a slow window start keeps the
            // splash screen up longer than 1500 ms. Tying it to the splash object cancels the call
            // if that is destroyed first.
            QTimer::singleShot(1500, splash.get(), &QWidget::close);
        }
    }

    std::unique_ptr<qx::gui::RenderWindow> window = makeWindow(mode, args);
    window->setWindowIcon(icon);
    qx::gui::showFirstWindow(*window, qx::gui::FirstWindowWidth, qx::gui::FirstWindowHeight);
    const int status = QApplication::exec();

    // The window goes first and the splash screen second, both while the application object still
    // exists.
    window.reset();
    splash.reset();
    return status;
}

// C linkage keeps the symbol name unmangled, so it can be looked up by its plain name. The value
// is a constant in the source, so building again does not change it.
extern "C" uint64_t vantuGuiBuildDate()
{
    return 1624760503;
}

// Returns the same number as vantuGuiBuildDate, but from its own literal, so changing one does not
// change the other.
extern "C" uint64_t vantuBuildDate()
{
    return 1624760503;
}
