// Which real server and client library the embedded library answers as.
//
// Real servers differ from version to version in what they answer (codes and texts, statement
// forms, consumer settings, row text of floats, the version strings); the embedded library
// answers as one named version at a time. The process starts with the setting
// HALVERN_TAOS_VERSION ("3.3.2" or "3.3.6"; anything else, or none, is the newer line), read
// once; a test control switches it, and a reset puts the starting version back.
#pragma once

namespace taosemb {

enum class ServerVersion : int { V3_3_2, V3_3_6 };

ServerVersion serverVersion();
void setServerVersion(ServerVersion v);
void resetServerVersion(); // back to the process's setting

inline bool answersAs332() { return serverVersion() == ServerVersion::V3_3_2; }

// What taos_get_client_info gives for the version in use ("3.3.2.0", "3.3.6.0.alpha"), and
// taos_get_server_info: "ver:<that>" and, on further lines, how the server was built.
const char *versionText();
const char *serverInfoText();

} // namespace taosemb
