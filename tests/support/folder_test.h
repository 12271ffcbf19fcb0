// A test that runs the built program in a fresh folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "support/run_program.h"

class folder_test : public testing::Test {
  protected:
    void SetUp() override { folder_ = make_folder(); }
    void TearDown() override { remove_folder(folder_); }
    std::string path(const char *name) const { return folder_ + "/" + name; }

    // Runs the test build whose nothrow array allocation fails on call
    // failing_call over in, and expects the assertion report naming
    // failed_condition in source_file, the abnormal end, and out in out.txt.
    // Every case makes two such calls: its product array, then its scratch
    // row.
    void expect_allocation_failure(const std::string &in, int failing_call,
                                   const char *failed_condition, const char *source_file,
                                   const std::string &out) {
        SCOPED_TRACE(failed_condition);
        write_file(path("in.txt"), in);
        const program_run run =
            run_program(BIGMUL_FAILING_ALLOCATION_PROGRAM, folder_, {}, false,
                        {"BIGMUL_FAIL_ALLOCATION=" + std::to_string(failing_call)});
        EXPECT_EQ(run.signal, SIGABRT);
        EXPECT_NE(run.standard_error.find(std::string("Assertion `") + failed_condition +
                                          "' failed"),
                  std::string::npos)
            << run.standard_error;
        EXPECT_NE(run.standard_error.find(source_file), std::string::npos)
            << run.standard_error;
        EXPECT_EQ(read_file(path("out.txt")), out);
    }

    std::string folder_;
};
