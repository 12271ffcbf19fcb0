// The job slots a remote run counts over its login lists, which bound the
// shards it keeps on disk: each login's own count, else -j as GNU parallel
// reads it against that host's cores, else the host's cores.
#include "parallel/job_slots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(JobSlots, CountsEveryLoginOfEveryList) {
    const std::vector<host_cores> hosts = {{"a", 4}, {"b", 8}, {":", 2}};
    struct slots_case {
        std::vector<std::string> lists;
        std::string jobs;
        long long slots;
    };
    const slots_case cases[] = {
        {{"2/a,b"}, "", 2 + 8},        {{"2/a,b"}, "3", 2 + 3},
        {{"2/a,b"}, "50%", 2 + 4},     {{"2/a,b"}, "+1", 2 + 9},
        {{"2/a,b"}, "-2", 2 + 6},      {{"2/a,b"}, "-20", 2 + 1},
        {{"a", "b,:"}, "", 4 + 8 + 2}, {{"unprobed"}, "", 8},  // the most cores found
        {{"ssh -i /keys/x a"}, "", 8},
    };
    for (const slots_case &c : cases) {
        SCOPED_TRACE(c.lists.front() + " -j " + c.jobs);
        parallel_options options{};
        options.logins = c.lists;
        options.jobs = c.jobs;
        EXPECT_EQ(count_job_slots(options, hosts), c.slots);
    }
}

TEST(JobSlots, CountsTheLoginsOfALoginFile) {
    parallel_options options{};
    std::vector<login_entry> entries;
    std::string problem;
    ASSERT_TRUE(parse_login_file("# the build farm\n3/a\n\n\tb\n  # b's twin, away\n",
                                 "hosts", entries, options.file_logins, problem));
    EXPECT_EQ(count_job_slots(options, {{"a", 4}, {"b", 8}}), 3 + 8);
}

}  // namespace
