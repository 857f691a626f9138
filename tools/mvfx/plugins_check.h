// mvfx plugins check: what the command (plugins_check.cpp: the child's steps,
// the report's parsing and the output) asks of the system's process calls,
// one file per system chosen by plugins.cmake: plugins_check_posix.cpp
// (posix_spawn, a pipe on descriptor 3) and plugins_check_win32.cpp
// (CreateProcessW, an anonymous pipe whose handle value the child's command
// line names).
#ifndef MVFX_TOOLS_PLUGINS_CHECK_H
#define MVFX_TOOLS_PLUGINS_CHECK_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace mvfx::tool::check {

// ------------------------------------------------------------- in the child

// Takes the report channel that the parent named on the child's command line
// (the value of the hidden option --report, empty when not given). False
// when there is none to write to; the child then ends with status 1.
bool OpenReport(const std::string& channel);

// Writes one whole report line; a channel that fails is given up silently
// (the parent then sees a child that ended before "done").
void WriteReport(const std::string& line);

// Writes one report line: a word, a tab, the rest. Control characters of the
// rest are written as \xNN, so that a text never breaks the line
// (plugins_check_report.cpp).
void Report(const char* pszWord, const std::string& rest = std::string());

// The reason for a LoadLibraryW error, in words for a plug-in author.
const char* LoadErrorText(unsigned long dwError);

// Keeps the system from stopping the child for a dialog (a missing library,
// a crash): the parent wants the child's end, not a window.
void QuietChild();

// ------------------------------------------------------------ in the parent

// How a child ended.
struct ChildEnd {
  enum class How {
    Exited,    // nExit is its exit status
    Crashed,   // sCrash names the signal or exception
    TimedOut,  // no end within the timeout; it was stopped
  };
  How how = How::Exited;
  unsigned long nExit = 0;
  std::string sCrash;
};

// The whole lines of a report as (word, rest), the rest's escapes read back
// except for control characters; an unfinished last line is left out.
std::vector<std::pair<std::string, std::string>> ParseReport(const std::string& text);

// Starts this program again with the arguments after its name ("plugins",
// "check", "--child", LIB, ...), adding the option that names the report
// channel; standard input, output and error go to the null device. Collects
// what the child writes on its channel into *pText until it ends or the
// timeout (seconds) passes, when it is stopped. A failure to start ends the
// command with its reason.
ChildEnd RunChild(const std::vector<std::string>& args, double dTimeout, std::string* pText);

}  // namespace mvfx::tool::check

#endif  // MVFX_TOOLS_PLUGINS_CHECK_H
