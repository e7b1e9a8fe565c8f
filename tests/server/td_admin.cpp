// A small administration tool of the real-server test stage: waits for a server to answer and
// runs statements on it, through the client library and its configuration (the server it
// reaches is the one TAOS_FIRST_EP / taos.cfg name), as root.
//
//   halvern-td-admin wait SECONDS                 until a connection succeeds; prints the version
//   halvern-td-admin wait-dnodes N SECONDS        until N dnodes are ready
//   halvern-td-admin sql STATEMENT...             runs each statement; stops at the first failure
//   halvern-td-admin query STATEMENT              prints each row as the library renders it
#include "taos.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const char *rootPassword()
{
    const char *setting = std::getenv("HALVERN_TAOS_ROOT_PASSWORD");
    return setting ? setting : "taosdata";
}

TAOS *connect() { return taos_connect("localhost", "root", rootPassword(), nullptr, 0); }

std::vector<std::string> rows(TAOS *conn, const char *sql, int *code)
{
    std::vector<std::string> out;
    TAOS_RES *res = taos_query(conn, sql);
    *code = taos_errno(res);
    if (*code == 0) {
        std::vector<char> buf(1 << 16);
        while (TAOS_ROW row = taos_fetch_row(res)) {
            taos_print_row(buf.data(), row, taos_fetch_fields(res), taos_field_count(res));
            out.emplace_back(buf.data());
        }
    } else {
        std::fprintf(stderr, "%s: %s\n", sql, taos_errstr(res));
    }
    taos_free_result(res);
    return out;
}

using Clock = std::chrono::steady_clock;

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s wait SECONDS | wait-dnodes N SECONDS | sql STATEMENT... | "
                             "query STATEMENT\n", argv[0]);
        return 2;
    }
    const std::string command = argv[1];
    if (command == "wait" || command == "wait-dnodes") {
        const bool dnodes = command == "wait-dnodes";
        if (dnodes && argc < 4)
            return 2;
        const int want = dnodes ? std::atoi(argv[2]) : 0;
        const auto deadline = Clock::now() + std::chrono::seconds(std::atoi(argv[dnodes ? 3 : 2]));
        while (Clock::now() < deadline) {
            if (TAOS *conn = connect()) {
                int code = 0;
                bool ready = true;
                if (dnodes) {
                    int count = 0;
                    for (const std::string &row : rows(conn, "SELECT status FROM information_schema.ins_dnodes", &code))
                        count += row.rfind("ready", 0) == 0;
                    ready = code == 0 && count >= want;
                } else {
                    const auto version = rows(conn, "SELECT server_version()", &code);
                    ready = code == 0 && !version.empty();
                    if (ready)
                        std::printf("%s\n", version[0].c_str());
                }
                taos_close(conn);
                if (ready)
                    return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        std::fprintf(stderr, "%s: the server was not ready in time: %s\n", argv[0], taos_errstr(nullptr));
        return 1;
    }
    TAOS *conn = connect();
    if (!conn) {
        std::fprintf(stderr, "%s: cannot connect: %s\n", argv[0], taos_errstr(nullptr));
        return 1;
    }
    int status = 0;
    if (command == "sql") {
        for (int i = 2; i < argc && status == 0; ++i) {
            int code = 0;
            rows(conn, argv[i], &code);
            status = code == 0 ? 0 : 1;
        }
    } else if (command == "query") {
        int code = 0;
        for (const std::string &row : rows(conn, argv[2], &code))
            std::printf("%s\n", row.c_str());
        status = code == 0 ? 0 : 1;
    } else {
        status = 2;
    }
    taos_close(conn);
    return status;
}
