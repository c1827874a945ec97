// cache-rebuilder: the command line. Parses the options and hands over to
// the command; see `cache-rebuilder --help`.
#include <cstdio>

#include "app/cli/commands.h"
#include "app/cli/options.h"
#include "form/settings.h"
#include "system/codepage.h"
#include "system/desktop.h"
#include "system/heap.h"

// Runs the program from parsed options to exit status. A command line that does not parse ends
// here with its reason and a usage hint on stderr, before a command starts. Help and version are
// answered on the spot; the other commands get the options by const reference, and their return
// value becomes the exit status.
int main(int argc, char** argv) {
  cr::MergeFreedBlocksAtOnce();
  cr::CliParse parse = cr::ParseCommandLine(argc, argv);
  if (!parse.ok) {
    std::fprintf(stderr, "cache-rebuilder: %s\n%s", parse.error.c_str(),
                 cr::UsageHint(parse.options.command).c_str());
    return cr::kExitUsage;
  }
  // Set after parsing and before a command sees the options; the parser names the same code page
  // itself when it checks patterns.
  parse.options.codePage = cr::kCodePageGbk;
  const cr::CliOptions& options = parse.options;
  switch (options.command) {
    case cr::CliCommand::kHelp: {
      // Parsing stops at --help, so the path is known here just when --settings came before it.
      const std::string file = options.settingsPath
                                   ? *options.settingsPath
                                   : cr::SettingsFile(cr::SettingsPlace{
                                         cr::Text(), cr::ConsoleDesktop().ProgramDirectory()})
                                         .str();
      std::fputs(cr::HelpText(options.helpFor, file).c_str(), stdout);
      return 0;
    }
    case cr::CliCommand::kVersion:
      // The program's own name and release; the window's title keeps the
      // product's name and version.
      std::printf("cache-rebuilder %s\n", CR_VERSION);
      return 0;
    case cr::CliCommand::kRun: return cr::RunCommand(options);
    case cr::CliCommand::kWatch: return cr::WatchCommand(options);
    case cr::CliCommand::kFetch: return cr::FetchCommand(options);
    case cr::CliCommand::kDemo: return cr::DemoCommand(options);
    case cr::CliCommand::kCheck: return cr::CheckCommand(options);
    case cr::CliCommand::kStatus: return cr::StatusCommand(options);
    case cr::CliCommand::kServe: return cr::ServeCommand(options);
  }
  // For a command value that none of the cases names.
  return cr::kExitUsage;
}
