// A test that runs the built program in a fresh folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/run_program.h"

class folder_test : public testing::Test {
  protected:
    void SetUp() override { folder_ = make_folder(); }
    void TearDown() override { remove_folder(folder_); }
    std::string path(const char *name) const { return folder_ + "/" + name; }

    std::string folder_;
};
