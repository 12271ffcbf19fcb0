// Runs a built program in a folder of its own, as a user would.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct program_run {
    int exit_status;  // -1 when the program was ended by a signal
    int signal;       // the signal that ended it, 0 when it exited
    std::string standard_output;
    std::string standard_error;
};

// Runs program with arguments in folder, as the user nobody when
// unprivileged is set, with extra_environment ("NAME=value") added, each in
// place of the test's own entry of that name. Standard
// input is /dev/null, standard output and error go to files; the signal
// dispositions, the signal mask and the limits are the test's own, as a
// shell leaves them to the commands it starts.
program_run run_program(const std::string &program, const std::string &folder,
                        const std::vector<std::string> &arguments = {},
                        bool unprivileged = false,
                        const std::vector<std::string> &extra_environment = {});

// A program started by start_program and not yet waited for.
struct started_program {
    pid_t pid;
    std::string folder;
};

// Starts program as run_program does, without waiting for it, so that a
// test can act on the folder (or the process) while it runs.
started_program start_program(const std::string &program, const std::string &folder,
                              const std::vector<std::string> &arguments = {},
                              bool unprivileged = false,
                              const std::vector<std::string> &extra_environment = {});

// Starts a line of /bin/sh in folder, with program's path as $0, as a user
// types it: "ulimit -f 2; exec \"$0\"". Where stop_signals_default is set,
// SIGINT, SIGTERM, SIGHUP and SIGQUIT have their default action in the
// shell, as in a foreground job of an interactive one, whatever the test
// runner that started the tests left them.
started_program start_in_shell(const std::string &script, const std::string &program,
                               const std::string &folder,
                               bool stop_signals_default = false);
program_run run_in_shell(const std::string &script, const std::string &program,
                         const std::string &folder);

// The environment entry that preloads the shim at path into the program. A
// sanitizer build's runtime insists on coming first among the preloaded
// libraries; the shim comes before it, which changes nothing here, so its
// check is turned off for the programs the test starts.
std::string preload(const char *path);

// Waits for a started program to end and collects what it left.
program_run finish_program(const started_program &started);

// A program started with some of its standard descriptors on a
// pseudo-terminal of its own, as an interactive shell's foreground job on a
// terminal: it leads a session whose controlling terminal that is, and
// SIGINT, SIGTERM, SIGHUP and SIGQUIT have their default action, whatever
// the test runner that started the tests left them.
struct terminal_program {
    started_program started;
    int terminal;       // the pseudo-terminal's master side
    std::string shown;  // every byte the program has sent the terminal so far
};

// Starts program as start_program does, but with standard error, standard
// output, or both on a terminal of columns columns (0: a size the terminal
// does not know), with extra_environment added as start_program adds it.
enum class on_terminal { error, output, both };
terminal_program start_on_terminal(
    const std::string &program, const std::string &folder,
    const std::vector<std::string> &arguments, unsigned short columns,
    on_terminal sides = on_terminal::error,
    const std::vector<std::string> &extra_environment = {});

// Adds what the terminal was sent to shown, until done(shown) holds, the
// program has closed the terminal or seconds have passed; whether done holds.
bool read_terminal(terminal_program &program, double seconds,
                   bool (*done)(const std::string &shown) = nullptr);

// Reads the terminal until the program has closed it, and waits for the
// program; standard_error is what it sent the terminal, followed by what
// it wrote to standard error where that was a file.
program_run finish_on_terminal(terminal_program &program);

// A fresh folder that the user nobody may enter and write; removed by
// remove_folder.
std::string make_folder();
void remove_folder(const std::string &folder);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &contents);
bool file_exists(const std::string &path);
