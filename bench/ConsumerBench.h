// halvern-bench's HalvernConsumer part (consumer_bench.cpp).
#pragma once

// Prints HalvernConsumer's figures: typed delivery against Halvern's text delivery and a raw
// loop converting to the same QVariants (paired rounds), one row's latency to its slot, and the
// peak resident memory of rows behind a slow slot against a slot that does not wait.
void runConsumerBench(long long rows, int rounds, int samples, long long memoryRows);

// One memory run on its own (--memory-run): prints "peak RSS MiB: N".
int runConsumerMemory(long long rows, int msPerBatch);
