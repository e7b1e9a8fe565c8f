// The client interface's statements (taos_stmt_*).
