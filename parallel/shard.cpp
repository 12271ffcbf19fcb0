#include "parallel/shard.h"

#include <algorithm>
#include <cstring>

namespace {

bool is_separator(unsigned char byte) {
    return byte == ' ' || static_cast<unsigned char>(byte - '\t') <= '\r' - '\t';
}

void pass_drop(const shard_drop &drop, case_reader &reader) {
    if (drop.line_feeds > 0) {
        reader.line += drop.line_feeds;
        reader.column = 1 + drop.tail;
    } else {
        reader.column += drop.tail;
    }
}

}  // namespace

long read_shard(void *context, char *buffer, long capacity) {
    auto &source = *static_cast<shard_source *>(context);
    const shard &made = *source.made;
    // The reader calls only once its window is used up, so its line and
    // column are those of bytes[offset] before the drop there.
    while (source.next_drop < made.drops.size() &&
           made.drops[source.next_drop].offset == source.offset) {
        pass_drop(made.drops[source.next_drop], *source.reader);
        ++source.next_drop;
    }
    const std::int64_t stop = source.next_drop < made.drops.size()
                                  ? made.drops[source.next_drop].offset
                                  : static_cast<std::int64_t>(made.bytes.size());
    const long got =
        static_cast<long>(std::min<std::int64_t>(stop - source.offset, capacity));
    std::memcpy(buffer, made.bytes.data() + source.offset, static_cast<std::size_t>(got));
    source.offset += got;
    return got;
}

void start_shard_reader(case_reader &reader, shard_source &source, const shard &made) {
    source = {&made, &reader, 0, 0};
    start_case_reader_at(reader, &source, read_shard, made.line, made.column);
}

std::int64_t shard_file_bytes(const shard &made) {
    std::int64_t length = static_cast<std::int64_t>(made.bytes.size());
    for (const shard_drop &drop : made.drops) {
        length += drop.bytes;
    }
    return length;
}

std::int64_t shard_token_bytes(const shard &made) {
    std::int64_t tokens = 0;
    for (const char byte : made.bytes) {
        tokens +=
            static_cast<std::int64_t>(!is_separator(static_cast<unsigned char>(byte)));
    }
    return tokens;
}

bool write_shard_text(const shard &made,
                      bool (*write)(void *state, const char *bytes, std::int64_t length),
                      void *state) {
    constexpr std::int64_t run_bytes = 4096;
    char line_feeds[run_bytes];
    char spaces[run_bytes];
    std::memset(line_feeds, '\n', sizeof line_feeds);
    std::memset(spaces, ' ', sizeof spaces);
    const auto repeat = [&](const char *run, std::int64_t count) {
        for (std::int64_t left = count; left > 0; left -= run_bytes) {
            if (!write(state, run, std::min(left, run_bytes))) {
                return false;
            }
        }
        return true;
    };
    const auto held = [&](std::int64_t from, std::int64_t to) {
        return from == to || write(state, made.bytes.data() + from, to - from);
    };
    std::int64_t written = 0;
    for (const shard_drop &drop : made.drops) {
        // Spaces before a line feed move no token: the dropped bytes other
        // than the line feeds and the tail go first.
        if (!held(written, drop.offset) ||
            !repeat(spaces, drop.bytes - drop.line_feeds - drop.tail) ||
            !repeat(line_feeds, drop.line_feeds) || !repeat(spaces, drop.tail)) {
            return false;
        }
        written = drop.offset;
    }
    return held(written, static_cast<std::int64_t>(made.bytes.size()));
}
