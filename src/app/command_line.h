#pragma once
// The options answered before any window exists, so they work with no display.
#include <optional>
#include <string>

namespace tavimor {

// "Tavimor 2.0.0".
std::string version_text();
// The options and where the program keeps its files.
std::string help_text();

// Answers --help and --version on standard output. Gives the exit status when
// the program ends here, nothing when it goes on to open its window. Other
// arguments are left for the toolkit, which knows its own options.
std::optional<int> answer_command_line(int argc, char** argv);

}  // namespace tavimor
