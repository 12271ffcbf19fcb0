// A shard's message from bigmul, told as bigmul would tell it of in.txt.
#pragma once

#include <string>

#include "parallel/splitter.h"

// When message is bigmul's refusal of a case in the shard's in.txt
// ("bigmul: in.txt:L:C: case K: ..."), sets translated to the same refusal
// of in.txt as a whole, under program_name: line 2 of the shard is the line
// where the shard begins, shifted by the shard's first column; later lines
// are lines further on, their columns unchanged; the case number counts the
// cases of earlier shards too. False for any other message.
bool translate_shard_message(const std::string &message, const shard &from,
                             std::string &translated);
