// SPDX-License-Identifier: MIT
// What a shell would run, decided from the command text alone: the fuzzer
// plants a word in a form value and asks whether the command the handler
// built would start it. Nothing here runs anything.
#ifndef CGIFUZZ_SHELL_WORDS_H
#define CGIFUZZ_SHELL_WORDS_H

#include <string_view>

namespace cgifuzz {

// True when `sh -c command` would run `planted` as a command: as the first
// word of a simple command (at the start, after ; | & && || or a line break,
// after `(` or `{`, inside $(...) or backquotes, after `!` or assignments
// such as `A=1 planted`, after a reserved word such as `then`, `do` or
// `else`). Quoting is honoured: a planted word that is only quoted text, in
// single or double quotes, or escaped by a backslash, is not run; a command
// substitution inside double quotes still runs. Comments are not run.
bool shell_runs_word(std::string_view command, std::string_view planted);

// For exec* and posix_spawn*: true when argv (ended by a null pointer)
// starts a shell (basename sh, bash, dash, ash, hush, ksh, mksh or zsh,
// also behind busybox, toybox or env with its assignments) with -c, alone
// or among combined flags such as -ec, and the command text after the
// options runs `planted` as shell_runs_word decides. A program that is not
// a shell, a shell without -c, and the arguments after the command text
// run no planted word.
bool exec_runs_word(const char *const argv[], std::string_view planted);

// The same for a call that names the program apart from argv (execv,
// execvp, posix_spawn...): `path` decides what runs. A shell's path reads
// argv after argv[0] whatever argv[0] says; busybox or toybox picks its
// applet by argv[0], env reads argv as its command; any other program
// runs no planted word. A null path leaves argv alone to decide.
bool exec_runs_word(const char *path, const char *const argv[], std::string_view planted);

} // namespace cgifuzz

#endif
