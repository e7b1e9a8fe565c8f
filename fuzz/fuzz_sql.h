// The SQL fuzz target of the embedded client library, shared by the libFuzzer build and the
// plain replay driver.
#ifndef HALVERN_FUZZ_SQL_H
#define HALVERN_FUZZ_SQL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Runs one input: a script of statements, one per line, on a freshly reset server.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fuzzsql {

// Replay of the seed corpus: every statement must succeed. Off while fuzzing, where most
// statements are malformed on purpose.
void setExpectSuccess(bool on);

// Statements that failed while expectations were on, as "statement -> error text".
std::vector<std::string> takeUnexpectedFailures();

} // namespace fuzzsql

#endif // HALVERN_FUZZ_SQL_H
