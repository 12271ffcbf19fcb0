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
// unprivileged is set, with extra_environment ("NAME=value") added. A
// file_size_limit above 0 caps the size of every file the program writes,
// with SIGXFSZ ignored, so that a write past it fails with EFBIG.
program_run run_program(const std::string &program, const std::string &folder,
                        const std::vector<std::string> &arguments = {},
                        bool unprivileged = false,
                        const std::vector<std::string> &extra_environment = {},
                        long file_size_limit = 0);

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
                              const std::vector<std::string> &extra_environment = {},
                              long file_size_limit = 0);

// Waits for a started program to end and collects what it left.
program_run finish_program(const started_program &started);

// A fresh folder that the user nobody may enter and write; removed by
// remove_folder.
std::string make_folder();
void remove_folder(const std::string &folder);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &contents);
bool file_exists(const std::string &path);
