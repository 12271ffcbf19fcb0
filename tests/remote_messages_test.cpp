// What a remote run tells of GNU parallel's and a host's failures, from the
// text they leave: one line that says what is wrong, as a terminal shows
// it, whatever tags, carriage returns and bug-report text surround it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "batch/batch.h"
#include "parallel/engine.h"
#include "parallel/remote_jobs.h"
#include "support/run_program.h"

namespace {

class RemoteMessagesTest : public testing::Test {
  protected:
    void SetUp() override {
        folder_ = make_folder();
        program_name = "bigmul-parallel";
    }
    void TearDown() override {
        remove_folder(folder_);
        program_name = "bigmul";
    }
    std::string folder_;
};

constexpr char bug_report[] =
    "parallel: This should not happen. You have found a bug. Please follow\n"
    "https://www.gnu.org/software/parallel/man.html#reporting-bugs\n"
    "\n"
    "Include this in the report:\n"
    "* The version number: 20221122\n"
    "* The bugid: SSHLogin parser failed on 'a b c!' => '!'\n"
    "* The command line being run\n"
    "* The files being read (put the files on a webserver if they are big)\n"
    "\n"
    "If you get the error on smaller/fewer files, please include those instead.\n";

TEST_F(RemoteMessagesTest, EngineComplaintIsTheLineThatSaysWhatIsWrong) {
    struct complaint_case {
        std::string log;   // engine.log
        long long number;  // of the job, or -1 for GNU parallel's own word
        std::string said;
    };
    const complaint_case cases[] = {
        // ssh ends its lines with CR LF; GNU parallel tags the piece after
        // the CR as a line of its own.
        {"=1\tssh: connect to host h port 22: Connection refused\r=1\t\n", 1,
         "ssh: connect to host h port 22: Connection refused"},
        {"=1\tfirst\n=2\tssh: Could not resolve hostname x: Name or service not "
         "known\r=2\t\n=1\tlast\n",
         2, "ssh: Could not resolve hostname x: Name or service not known"},
        {bug_report, -1, "SSHLogin parser failed on 'a b c!' => '!'"},
        {"parallel: Error: Cannot change into non-executable dir x\n"
         "parallel: Error: more about it\n",
         -1, "Error: Cannot change into non-executable dir x"},
        {"parallel: Warning: Cannot spawn any jobs.\n"
         "parallel: Warning: Try increasing 'ulimit -u'\n",
         -1, "Warning: Cannot spawn any jobs."},
        {"=3\tssh: connect to host h port 22: Connection refused\r=3\t\n", -1, ""},
    };
    for (const complaint_case &c : cases) {
        SCOPED_TRACE(c.log);
        write_file(folder_ + "/engine.log", c.log);
        EXPECT_EQ(engine_complaint(folder_, c.number), c.said);
    }
}

// A job that gave no report is told by GNU parallel's own word, or ssh's,
// never by whatever else its log holds last: a login banner, another job's.
TEST_F(RemoteMessagesTest, OwnWordOnAJobIsGnuParallelsOrSshs) {
    const std::string banner = "Welcome: this host is shared\n";
    const std::pair<std::string, std::string> cases[] = {
        {banner + banner, ""},
        {"ssh: connect to host h port 22: Connection refused\r\n" + banner,
         "ssh: connect to host h port 22: Connection refused"},
        {banner + "parallel: Warning: Cannot spawn any jobs.\n" + banner,
         "Warning: Cannot spawn any jobs."},
        {bug_report + banner, "SSHLogin parser failed on 'a b c!' => '!'"},
    };
    for (const auto &[log, word] : cases) {
        SCOPED_TRACE(log);
        write_file(folder_ + "/engine.log", log);
        EXPECT_EQ(engine_own_word(folder_), word);
    }
}

// The run's folder is gone by the time the message is read: the folder it
// was made in is named instead.
TEST_F(RemoteMessagesTest, NoMessageNamesTheRunsFolder) {
    const std::string run_folder = folder_ + "/bigmul-parallel.AbC123";
    const std::string log =
        "parallel: Error: Output is incomplete. Cannot append to "
        "buffer file in " +
        run_folder + "/engine. Is the disk full?\n";
    ASSERT_TRUE(std::filesystem::create_directory(run_folder));
    write_file(run_folder + "/engine.log", log);
    EXPECT_EQ(engine_complaint(run_folder, -1),
              "Error: Output is incomplete. Cannot append to buffer file in " + folder_ +
                  ". Is the disk full?");
    EXPECT_EQ(
        outside_run_folder("=2\trsync: " + run_folder + "/2/out.txt: gone\n", run_folder),
        "=2\trsync: " + folder_ + ": gone\n");
}

// A run folder whose path a shell would read as more than a name is
// reached by a link of the run's own: a message names the folder that the
// run's folder was made in, not the link's.
TEST_F(RemoteMessagesTest, MessageThroughTheLinkNamesWhereTheFolderWasMade) {
    const std::string given = folder_ + "/a b;$x";
    const std::string run_folder = given + "/bigmul-parallel.AbC123";
    ASSERT_TRUE(std::filesystem::create_directories(run_folder));
    ASSERT_TRUE(std::filesystem::create_directory(folder_ + "/own"));
    const std::string link = folder_ + "/own/run";
    std::filesystem::create_directory_symlink(run_folder, link);
    EXPECT_EQ(outside_run_folder("=2\tcat: " + link + "/engine/x: gone\n", link),
              "=2\tcat: " + given + ": gone\n");
}

TEST_F(RemoteMessagesTest, LastTaggedLineIsAHostsOwnWord) {
    EXPECT_EQ(last_tagged_line("parallel: Warning: x\n=3\tssh: connect to host h port "
                               "22: Connection refused\r=3\t\n"),
              "ssh: connect to host h port 22: Connection refused");
    EXPECT_EQ(last_tagged_line("parallel: Warning: x\n"), "");
}

// A job whose shell could not find the program says so as the probe does.
TEST_F(RemoteMessagesTest, MissingProgramHasOneWording) {
    shard made{};
    made.cases_before = 0;
    made.cases = 3;
    take_job_result(made, "host1", "/opt/bigmul",
                    "status 127\nsh: 1: /opt/bigmul: not found\n", "");
    EXPECT_EQ(made.status, 2);
    EXPECT_EQ(made.message,
              "bigmul-parallel: host1: /opt/bigmul: not found (--bigmul "
              "names the program to run on every host)\n");
    EXPECT_EQ(made.lines, 0);
}

}  // namespace
