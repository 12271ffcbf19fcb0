// How many jobs GNU parallel runs at once over the login lists, which bounds
// the shards a remote run keeps on disk.
#pragma once

#include <string>
#include <vector>

#include "parallel/options.h"
#include "parallel/probe.h"

// The job slots of every login of -S and --slf: the login's own count
// ("8/host"), else -j's as GNU parallel reads it against that host's cores
// (N, N%, +N, -N; 0 taken as one per core), else one per core of the host,
// as the probe found them. A host the probe did not name counts as the
// most cores it found.
long long count_job_slots(const parallel_options &options,
                          const std::vector<host_cores> &hosts);
