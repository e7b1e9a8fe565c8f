// halvern-bench's QtSql part (sql_bench.cpp).
#pragma once

// Prints the driver's figures against the raw client-library calls: rows of the SELECT, rows
// written by execBatch, paired rounds of each side.
void runSqlBench(int rows, int batchRows, int rounds);
