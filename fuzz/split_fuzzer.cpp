// A case file run whole through the case loop, as bigmul runs it, and cut
// into shards, as bigmul-parallel runs it on this machine: the splitter
// over in.txt, each shard through run_shard_here, the joiner appending the
// products in order. Both must give the same products, message and status.
// Every shard must stand for the bytes of in.txt that follow the one before
// it (holding them all, but for whitespace past its block, which it may
// drop and tell how it moves the line and column), begin where its line and
// column say, and end at the first pair end at
// least a block past its first byte, or else be the last. For some inputs
// each shard also goes the remote way: as a case file of its own, whose
// message translate_shard_message must tell as the shard's run here tells
// it, and whose products must pass the check against the residues of its
// pairs that the splitter works out.
//
// Byte 0 picks the block size, from 1 byte to about 4 KiB, small so that
// shards are many, or (255) one shard of everything; byte 1 picks the
// remote round trip (bit 0) and how in.txt is read (the rest): a regular
// file read whole, or a socket that hands out chunks of 1 to 16,129 bytes,
// so that the reader's windows end anywhere. The rest is the case file.
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "batch/case_reader.h"
#include "batch/limits.h"
#include "batch/system.h"
#include "parallel/joiner.h"
#include "parallel/local_pool.h"
#include "parallel/remote_jobs.h"
#include "parallel/residues.h"
#include "parallel/shard_message.h"
#include "parallel/splitter.h"
#include "parallel/thread.h"

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "split_fuzzer: %s\n", what);
    __builtin_trap();
}

void require(bool holds, const char *what) {
    if (!holds) {
        fail(what);
    }
}

// Where the pairs lie, found without the project's reader, so that the two
// can disagree: the whitespace-separated tokens after a byte-order mark at
// the very start, as offsets of their first byte and one past their last.
bool is_blank(unsigned char byte) {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' ||
           byte == '\r';
}

struct token {
    std::size_t first;
    std::size_t end;
};

std::vector<token> split_tokens(const std::uint8_t *data, std::size_t size) {
    std::vector<token> tokens;
    std::size_t i = 0;
    if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
        i = 3;
    }
    while (i < size) {
        if (is_blank(data[i])) {
            ++i;
            continue;
        }
        const std::size_t first = i;
        while (i < size && !is_blank(data[i])) {
            ++i;
        }
        tokens.push_back({first, i});
    }
    return tokens;
}

// Line and column (1-based, in bytes) of byte offset in data.
void position_of(const std::uint8_t *data, std::size_t offset, long long &line,
                 long long &column) {
    line = 1;
    column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        if (data[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
}

// What a run left: out.txt's bytes, its message and its status.
struct outcome {
    std::string products;
    std::string message;
    int status = status_done;
};

void record_error(outcome &result, const batch_error &error) {
    char message[512];
    result.status = format_batch_error(error, message, sizeof message);
    result.message = message;
}

// A memory file standing for out.txt, emptied for each run.
int emptied(int &file, const char *name) {
    if (file < 0) {
        file = memfd_create(name, MFD_CLOEXEC);
        require(file >= 0, "memfd_create failed");
    }
    require(ftruncate(file, 0) == 0 && lseek(file, 0, SEEK_SET) == 0,
            "emptying a memory file failed");
    return file;
}

std::string written_to(int file) {
    const off_t written = lseek(file, 0, SEEK_CUR);
    require(written >= 0, "lseek failed");
    std::string bytes(static_cast<std::size_t>(written), '\0');
    require(pread(file, bytes.data(), bytes.size(), 0) == written,
            "reading a memory file back failed");
    return bytes;
}

// Large enough that they live outside the stack, as in the programs.
case_reader whole_reader;
case_storage whole_storage;
case_reader shard_reader;
case_storage shard_storage;
splitter split;
const std::atomic<bool> never_cancelled{false};

int whole_products = -1;
int split_products = -1;
int case_file = -1;

// A case file in memory, handed out in reads of at most chunk bytes.
struct memory_source {
    const char *bytes;
    std::size_t size;
    std::size_t offset;
    std::size_t chunk;
};

long read_from_memory(void *context, char *buffer, long capacity) {
    auto &source = *static_cast<memory_source *>(context);
    const std::size_t got = std::min(
        {static_cast<std::size_t>(capacity), source.chunk, source.size - source.offset});
    std::memcpy(buffer, source.bytes + source.offset, got);
    source.offset += got;
    return static_cast<long>(got);
}

// bigmul's run of the case file bytes: the count, then the case loop into
// a memory file, read chunk bytes at a time.
outcome run_whole(const char *bytes, std::size_t size, std::size_t chunk) {
    memory_source source{bytes, size, 0, chunk};
    start_case_reader(whole_reader, &source, read_from_memory);
    outcome result;
    batch_error error{};
    std::int32_t count = 0;
    if (!read_case_count(whole_reader, count, error)) {
        record_error(result, error);
        return result;
    }
    const int products = emptied(whole_products, "whole products");
    batch_progress progress{-1, -1};
    const bool done =
        run_cases(whole_storage, whole_reader, 0, count,
                  product_file_sink(products, write_product_bytes), progress, error);
    result.products = written_to(products);
    require(progress.whole_bytes == static_cast<std::int64_t>(result.products.size()),
            "whole_bytes does not count the bytes the whole run wrote");
    if (!done) {
        record_error(result, error);
    }
    return result;
}

bool append_text(void *state, const char *bytes, std::int64_t length) {
    static_cast<std::string *>(state)->append(bytes, static_cast<std::size_t>(length));
    return true;
}

// The file a host gets for made, but for the count line.
std::string shard_text(const shard &made) {
    std::string text;
    write_shard_text(made, append_text, &text);
    require(static_cast<std::int64_t>(text.size()) == shard_file_bytes(made),
            "a shard's text is not as long as the bytes it stands for");
    return text;
}

// Whether text, made's bytes with its drops given back, has every token of
// file, the bytes of in.txt it stands for, at the same place, and the same
// place at its end: whitespace may differ only past the block, in drops.
bool stands_for(const std::string &text, const shard &made, const std::uint8_t *file,
                long long block_bytes) {
    long long text_line = made.line;
    long long text_column = made.column;
    long long file_line = made.line;
    long long file_column = made.column;
    const auto step = [](unsigned char byte, long long &line, long long &column) {
        if (byte == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto held = static_cast<unsigned char>(text[i]);
        if (!is_blank(file[i]) || !is_blank(held)) {
            if (held != file[i] || text_line != file_line || text_column != file_column) {
                return false;
            }
        }
        step(held, text_line, text_column);
        step(file[i], file_line, file_column);
    }
    const bool dropped_past_block =
        made.drops.empty() || made.drops.front().offset >= block_bytes;
    return dropped_past_block && text_line == file_line && text_column == file_column;
}

// The shard's run the remote way: its own in.txt, a count line of fixed
// width and then its bytes, as remote_jobs.cpp writes it, run by bigmul's
// case loop; a refusal told of in.txt as a whole by translate_shard_message.
outcome run_remote_way(const shard &made) {
    char count_line[shard_count_digits + 8];
    std::snprintf(count_line, sizeof count_line, "%0*d\n", shard_count_digits,
                  made.cases);
    // As many bytes of it as remote_jobs.cpp writes.
    std::string file(count_line, shard_count_digits + 1);
    file += shard_text(made);
    outcome result = run_whole(file.data(), file.size(), SIZE_MAX);
    if (result.status == status_bad_input) {
        std::string translated;
        require(translate_shard_message(result.message, made, translated),
                "a shard's refusal of its own in.txt is not translated");
        result.message = translated;
    }
    return result;
}

// The split run as the taker sees it.
struct split_run {
    const std::uint8_t *data;
    std::size_t size;
    const std::vector<token> *tokens;
    std::int32_t count;
    long long block_bytes;
    bool remote;
    std::int64_t next_index = 1;
    std::int32_t cases_before = 0;
    std::size_t next_first;    // where the next shard's bytes must begin
    bool after_a_cut = false;  // a shard ended elsewhere than at a pair end
    bool refused = false;      // a shard's run was refused: nothing more joins
    join_progress far{0, 0};
    outcome result;
};

// The end of pair number pairs, counted from the first after the count,
// when both its operands are there and short enough for the splitter to
// step over.
bool pair_end(const split_run &run, std::int64_t pairs, std::size_t &end) {
    const auto second = static_cast<std::size_t>(2 * pairs);
    if (second >= run.tokens->size()) {
        return false;
    }
    for (const std::size_t operand : {second - 1, second}) {
        const token &t = (*run.tokens)[operand];
        if (t.end - t.first > static_cast<std::size_t>(max_operand_digits)) {
            return false;
        }
    }
    end = (*run.tokens)[second].end;
    return true;
}

bool take_shard(void *state, std::unique_ptr<shard> made) {
    auto &run = *static_cast<split_run *>(state);
    require(!run.after_a_cut, "a shard follows one that did not end at a pair end");
    require(made->index == run.next_index, "shards are not numbered in order");
    require(made->cases_before == run.cases_before,
            "a shard's cases_before is not the cases of the shards before it");
    require(made->cases > 0, "a shard of no case was handed on");
    const std::string text = shard_text(*made);
    const std::size_t length = text.size();
    require(run.next_first + length <= run.size,
            "a shard stands for more bytes than in.txt has after the shard before");
    long long line = 0;
    long long column = 0;
    position_of(run.data, run.next_first, line, column);
    require(made->line == line && made->column == column,
            "a shard's line and column are not where its first byte lies");
    require(stands_for(text, *made, run.data + run.next_first, run.block_bytes),
            "a shard's bytes are not the bytes of in.txt after the shard before, "
            "but for whitespace dropped past its block");
    std::size_t end = 0;
    const bool at_pair_end =
        pair_end(run, static_cast<std::int64_t>(made->cases_before) + made->cases, end) &&
        end == run.next_first + length;
    if (!at_pair_end) {
        // Cut short, by data that ends early or a token too long: the last
        // shard, asking for every pair still due.
        run.after_a_cut = true;
        require(static_cast<std::int64_t>(made->cases_before) + made->cases == run.count,
                "a shard that ends elsewhere than at a pair end does not ask for "
                "every case still due");
    } else if (static_cast<std::int64_t>(made->cases_before) + made->cases < run.count) {
        require(static_cast<long long>(length) >= run.block_bytes,
                "a shard is cut before its block is full");
    }
    // The cut is at the first pair end past the block.
    for (std::int64_t pairs = made->cases_before + 1;
         pairs <= static_cast<std::int64_t>(made->cases_before) + made->cases; ++pairs) {
        std::size_t inner = 0;
        if (!pair_end(run, pairs, inner) || inner >= run.next_first + length) {
            break;
        }
        require(static_cast<long long>(inner - run.next_first) < run.block_bytes,
                "a shard goes on past a pair end after which its block was full");
    }

    outcome remote;
    if (run.remote) {
        remote = run_remote_way(*made);
        // The products a host gives are checked against the residues the
        // splitter works out: a right one, whatever the bytes, must pass.
        const product_verdict checked = check_products(
            remote.products.data(), remote.products.size(), made->residues);
        require(checked.fault == product_fault::none &&
                    checked.good_bytes == remote.products.size(),
                "a right product fails the check of what comes back from a host");
    }
    run_shard_here(*made, shard_storage, shard_reader, never_cancelled);
    require(!made->stopped, "a shard stopped with no stop asked for");
    require(made->lines == static_cast<std::int32_t>(std::count(
                               made->products.begin(), made->products.end(), '\n')),
            "a shard's lines do not count the lines of its products");
    if (run.remote) {
        require(
            std::string(made->products.begin(), made->products.end()) == remote.products,
            "a shard run the remote way gives other products than run here");
        require(remote.status == made->status && remote.message == made->message,
                "a shard's message the remote way differs from its message here");
    }

    if (!run.refused) {
        const join_verdict verdict = join_shard(split_products, *made, run.far);
        require(verdict == join_verdict::joined || verdict == join_verdict::refused,
                "the joiner failed to write or saw a stop");
        require((verdict == join_verdict::refused) == (made->status != status_done),
                "the joiner's verdict does not follow the shard's status");
        if (verdict == join_verdict::refused) {
            run.refused = true;
            run.result.status = made->status;
            run.result.message = made->message;
        }
    }
    ++run.next_index;
    run.cases_before += made->cases;
    run.next_first += length;
    return true;
}

// A socket's writing end handing out a case file chunk bytes a message.
struct chunk_writer {
    int socket;
    const std::uint8_t *data;
    std::size_t size;
    std::size_t chunk;
};

void *write_chunks(void *argument) {
    auto &writer = *static_cast<chunk_writer *>(argument);
    for (std::size_t at = 0; at < writer.size;) {
        const std::size_t length = std::min(writer.chunk, writer.size - at);
        // Fails once the splitter has stopped reading and closed its end.
        if (send(writer.socket, writer.data + at, length, MSG_NOSIGNAL) !=
            static_cast<ssize_t>(length)) {
            break;
        }
        at += length;
    }
    close(writer.socket);
    return nullptr;
}

// bigmul-parallel's run of data on this machine, with in.txt read from
// source, cut into shards of block_bytes.
outcome run_split(const std::uint8_t *data, std::size_t size, int source,
                  long long block_bytes, bool remote) {
    start_splitter(split, source, -1);
    split.residues = remote;
    split_run run{};
    batch_error error{};
    if (!read_case_count(split.reader, run.count, error)) {
        record_error(run.result, error);
        return run.result;
    }
    const std::vector<token> tokens = split_tokens(data, size);
    require(!tokens.empty(), "a count was read from a file of no token");
    run.data = data;
    run.size = size;
    run.tokens = &tokens;
    run.block_bytes = block_bytes;
    run.remote = remote;
    run.next_first = tokens[0].end;
    emptied(split_products, "split products");
    const split_result ended =
        split_pairs(split, run.count, block_bytes, take_shard, &run);
    require(ended.end != split_end::stopped, "the split stopped with no stop asked for");
    run.result.products = written_to(split_products);
    require(run.far.bytes == static_cast<std::int64_t>(run.result.products.size()) &&
                run.far.lines ==
                    static_cast<std::int32_t>(std::count(
                        run.result.products.begin(), run.result.products.end(), '\n')),
            "the joiner's progress does not count what it wrote");
    if (run.refused) {
        return run.result;
    }
    if (ended.end == split_end::read_error || ended.end == split_end::out_of_memory) {
        set_system_error(error, case_file_name, ended.system_error);
        record_error(run.result, error);
        return run.result;
    }
    require(run.cases_before == run.count, "the shards do not hold every counted case");
    return run.result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *input, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    // 255 for one shard of everything: only a block longer than an operand
    // lets the splitter step over a whole operand without looking for a cut.
    // No larger, since the splitter reserves a block for every shard.
    const long long block_bytes =
        input[0] == 255 ? static_cast<long long>(size) : 1 + input[0] * input[0] / 16;
    const bool remote = (input[1] & 1) != 0;
    const std::size_t root = input[1] >> 1;
    const std::uint8_t *data = input + 2;
    size -= 2;

    const outcome whole = run_whole(reinterpret_cast<const char *>(data), size,
                                    root == 0 ? SIZE_MAX : root * root);
    outcome parted;
    if (root == 0) {
        if (case_file < 0) {
            case_file = memfd_create("in.txt", MFD_CLOEXEC);
            require(case_file >= 0, "memfd_create failed");
        }
        require(ftruncate(case_file, 0) == 0 &&
                    pwrite(case_file, data, size, 0) == static_cast<ssize_t>(size) &&
                    lseek(case_file, 0, SEEK_SET) == 0,
                "writing in.txt to a memory file failed");
        parted = run_split(data, size, case_file, block_bytes, remote);
    } else {
        int ends[2];
        require(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) == 0,
                "socketpair failed");
        chunk_writer writer{ends[1], data, size, root * root};
        pthread_t thread;
        require(start_thread(thread, write_chunks, &writer) == 0,
                "the writing thread could not start");
        parted = run_split(data, size, ends[0], block_bytes, remote);
        close(ends[0]);
        pthread_join(thread, nullptr);
    }

    require(parted.products == whole.products,
            "the split run's products differ from the whole run's");
    require(parted.message == whole.message,
            "the split run's message differs from the whole run's");
    require(parted.status == whole.status,
            "the split run's status differs from the whole run's");
    return 0;
}
