#include "vantu_gui/startup.h"

#include "engine/engine.h"
#include "foundation/args.h"
#include "foundation/hwinfo.h"
#include "foundation/logging.h"
#include "foundation/os.h"
#include "foundation/path.h"
#include "foundation/string.h"
#include "foundation/stringvector.h"
#include "foundation/time.h"
#include "vantu_sdk/colorconfig.h"
#include "foundation/version.h"

#include <cstdio>
#include <vector>

#include <unistd.h>

namespace {

const char *const ProductName = "Vantu";
const char *const ProgramName = "vantu";

qx::String versionText()
{
    return qx::String::format("%llu.%llu.%llu.%llu", VANTU_VERSION_MAJOR, VANTU_VERSION_MINOR,
                              VANTU_VERSION_PATCH, VANTU_VERSION_TWEAK);
}

void writeOut(const qx::String &text)
{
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
    text << qx::String::format("    %s%s%s [%s]\n", ProgramName, usageText.isEmpty() ? "" : " ",
                               usageText.buf(), shortForms.join("|").buf());
    if (!exampleText.isEmpty())
        text << qx::String::format("\nEXAMPLE\n\n    %s %s\n", ProgramName, exampleText.buf());
    text << "\nOPTIONS\n";
    for (const qx::Args::Arg &arg : args.args) {
        const qx::String value = arg.valueHint.isEmpty()
                                     ? qx::String("")
                                     : qx::String::format(":<%s>", arg.valueHint.buf());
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
    if (token.isEmpty() || token.contains("/"))
        return false;
    for (const qx::String &dir : qx::os::getEnv("PATH").split(':'))
        if (qx::fs::Path::isFile(qx::fs::Path::join(dir, token)))
            return true;
    return false;
}

qx::String hostName()
{
    long size = sysconf(_SC_HOST_NAME_MAX);
    if (size <= 0)
        size = 255;
    std::vector<char> name(size_t(size) + 1, '\0');
    if (gethostname(name.data(), name.size() - 1) != 0)
        return qx::String("");
    return qx::String(name.data());
}

void logMachineInfo(const qx::String &version)
{
    qx::logBanner("%s %s", ProductName, version.buf());
    qx::logCustom(" Machine:  %s", hostName().buf());
    qx::logCustom(" Locale:   %s", qx::os::currentLocale().buf());
    qx::logCustom(
        " Session:  %s",
        qx::sys::impl::Time::_strftime("%d-%m-%Y %I:%M:%S", qx::sys::Time::now().local()).buf());
    qx::logCustom(" OS Info:  %s", qx::hw::osInfo().buf());
    qx::logCustom(" HW Info:  %s", qx::hw::hwInfo().buf());
}

} // namespace

int QX_main(qx::Args &args)
{
    const qx::String version = versionText();
    if (args.version) {
        writeOut(version);
        return 0;
    }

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

    qx::logError("The graphical interface is not part of this build yet, so '%s' cannot start; "
                 "the options -h, -v, -mi and -tp work without it.",
                 ProgramName);
    return 1;
}

extern "C" uint64_t vantuGuiBuildDate()
{
    return 1624760503;
}

extern "C" uint64_t vantuBuildDate()
{
    return 1624760503;
}
