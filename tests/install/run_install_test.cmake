# Installs the build tree into a fresh prefix, checks what was installed, and builds and runs the
# README host against it: with CMake (find_package through CMAKE_PREFIX_PATH), with pkg-config
# and with qmake (both through PKG_CONFIG_PATH), as the README says, and with no LD_LIBRARY_PATH.
# Variables: BUILD_DIR, SOURCE_DIR, WORK_DIR, HOST_DIR, RUN_HOST, LIBDIR, PRIVATE_LIBDIR, CXX,
# OBJCOPY, NM, GENERATOR, CONFIG, SYSTEM_TAOS (built against an installed client library), VERSION
# (the project's), STRICT_DEFINES (Qt's strict settings the hosts build with, separated by
# commas), QMAKE (Qt's qmake), NAME (Halvern, or Halvern6 for the Qt 6 build: the
# library, the CMake package and its namespace), PC_NAME (halvern, halvern6), INCLUDE_BASE (the
# include directory the headers' folder Halvern is in), QT (Qt5, Qt6).
# With HALVERN_INSTALLED_PREFIX set in the environment the build is already installed there
# (beside the other Qt major version's build, see run_side_by_side.cmake) and is only checked.

include(${CMAKE_CURRENT_LIST_DIR}/install_test_support.cmake)
# Every host below builds with Qt's strict settings (QT_NO_CAST_FROM_ASCII and the rest): the
# public headers and the README host as printed compile under them.
string(REPLACE "," ";" strict_defines "${STRICT_DEFINES}")
if(NOT strict_defines)
    message(FATAL_ERROR "STRICT_DEFINES is empty")
endif()
set(strict_flags "")
foreach(d ${strict_defines})
    list(APPEND strict_flags -D${d})
endforeach()
string(REPLACE ";" " " strict_flags_text "${strict_flags}")
string(REPLACE ";" " " strict_defines_text "${strict_defines}")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

if(DEFINED ENV{HALVERN_INSTALLED_PREFIX})
    set(prefix $ENV{HALVERN_INSTALLED_PREFIX})
else()
    set(prefix ${WORK_DIR}/prefix)
    set(install_args --install ${BUILD_DIR} --prefix ${prefix})
    if(CONFIG)
        list(APPEND install_args --config ${CONFIG})
    endif()
    run_step("cmake --install" ${clean_env} ${CMAKE_COMMAND} ${install_args})
endif()

# The Qt SQL plugin's folder: lib/qt5/plugins/sqldrivers, lib/qt6/... for the Qt 6 build.
string(TOLOWER "${QT}" qt_lower)
set(plugin_dir ${LIBDIR}/${qt_lower}/plugins/sqldrivers)
set(expected
    ${LIBDIR}/lib${NAME}.so
    ${INCLUDE_BASE}/Halvern/Halvern.h ${INCLUDE_BASE}/Halvern/HalvernDiagnostics.h
    ${INCLUDE_BASE}/Halvern/HalvernSqlDriver.h ${INCLUDE_BASE}/Halvern/HalvernExport.h
    ${plugin_dir}/libqsqltdengine.so
    ${INCLUDE_BASE}/Halvern/HalvernConsumer.h
    ${INCLUDE_BASE}/Halvern/HalvernVersion.h
    ${LIBDIR}/cmake/${NAME}/${NAME}Config.cmake
    ${LIBDIR}/cmake/${NAME}/${NAME}ConfigVersion.cmake
    ${LIBDIR}/pkgconfig/${PC_NAME}.pc ${LIBDIR}/pkgconfig/${PC_NAME}-taos.pc)
if(NOT SYSTEM_TAOS)
    list(APPEND expected ${PRIVATE_LIBDIR}/libtaos.so ${INCLUDE_BASE}/halvern-taos/taos.h)
endif()
foreach(f ${expected})
    if(NOT EXISTS ${prefix}/${f})
        message(FATAL_ERROR "not installed: ${f}")
    endif()
endforeach()
file(GLOB_RECURSE control_headers ${prefix}/*taos_control*)
if(control_headers)
    message(FATAL_ERROR "the test controls must not be installed: ${control_headers}")
endif()
# The embedded client library must not stand in the library directory under the real one's
# name, where -ltaos (or a machine whose prefix this is) would load it in place of the real one;
# built against an installed client library, the package installs none.
if(SYSTEM_TAOS)
    file(GLOB_RECURSE shadowing ${prefix}/libtaos*)
else()
    file(GLOB shadowing ${prefix}/${LIBDIR}/libtaos*)
endif()
if(shadowing)
    message(FATAL_ERROR "a client library is installed where it should not be: ${shadowing}")
endif()
# Nor its header where Halvern's package puts a host's include path: a host's <taos.h> is the
# client library's own.
foreach(f ${INCLUDE_BASE}/Halvern/taos.h ${INCLUDE_BASE}/taos.h)
    if(EXISTS ${prefix}/${f})
        message(FATAL_ERROR "a client library's header is installed beside Halvern's: ${f}")
    endif()
endforeach()
# The installed libraries export none of the embedded library's test controls.
if(NM)
    file(GLOB installed_libs ${prefix}/${LIBDIR}/lib${NAME}.so ${prefix}/${PRIVATE_LIBDIR}/libtaos.so)
    foreach(lib ${installed_libs})
        run_step("nm -D ${lib}" ${NM} -D --defined-only ${lib})
        string(REGEX MATCHALL "taosctl_[A-Za-z_]+" controls "${step_output}")
        if(controls)
            message(FATAL_ERROR "${lib} exports the test controls ${controls}")
        endif()
    endforeach()
endif()

# The library names its source files relative to the tree, not by the builder's checkout path.
if(OBJCOPY)
    file(GLOB halvern_lib ${prefix}/${LIBDIR}/lib${NAME}.so.*.*)
    run_step("extracting the library's constant data" ${OBJCOPY} -O binary
        --only-section=.rodata ${halvern_lib} ${WORK_DIR}/rodata.bin)
    file(STRINGS ${WORK_DIR}/rodata.bin names REGEX "Halvern\\.cpp")
    if(NOT names STREQUAL "modules/Halvern/Halvern.cpp")
        message(FATAL_ERROR "the library names its source as: ${names}")
    endif()
endif()

# host_finds_its_own(HOST): the host loads this build's Halvern, client library and Qt from where
# this build installed them, whatever else the prefix holds.
find_program(LDD ldd)
function(host_finds_its_own host)
    if(NOT LDD)
        return()
    endif()
    run_step("ldd ${host}" ${clean_env} ${LDD} ${host})
    foreach(pattern "lib${NAME}\\.so\\.[0-9]+ => ${prefix}/${LIBDIR}/lib${NAME}\\.so"
            "lib${QT}Core\\.so\\.[0-9]+ => ")
        if(NOT step_output MATCHES "${pattern}")
            message(FATAL_ERROR "${host} does not load ${pattern}:\n${step_output}")
        endif()
    endforeach()
    if(NOT SYSTEM_TAOS AND NOT step_output MATCHES "libtaos\\.so\\.[0-9]+ => ${prefix}/${PRIVATE_LIBDIR}/libtaos")
        message(FATAL_ERROR "${host} does not load the client library of ${PRIVATE_LIBDIR}:\n${step_output}")
    endif()
    # Qt 5 and Qt 6 never meet in one process.
    string(REGEX MATCHALL "libQt[56]Core" qts "${step_output}")
    list(REMOVE_DUPLICATES qts)
    if(NOT qts STREQUAL "lib${QT}Core")
        message(FATAL_ERROR "${host} loads ${qts}:\n${step_output}")
    endif()
endfunction()

# The README host as a host of this build writes it: the Qt 6 build's CMake package is Halvern6,
# its targets Halvern6::Halvern and Halvern6::taos, its pkg-config packages halvern6 and
# halvern6-taos.
if(NOT NAME STREQUAL "Halvern")
    file(READ ${HOST_DIR}/CMakeLists.txt host_project)
    string(REPLACE "find_package(Halvern " "find_package(${NAME} " host_project "${host_project}")
    string(REPLACE "Halvern::" "${NAME}::" host_project "${host_project}")
    file(WRITE ${WORK_DIR}/host-source/CMakeLists.txt "${host_project}")
    file(READ ${HOST_DIR}/host.pro host_project)
    string(REPLACE "PKGCONFIG += halvern" "PKGCONFIG += ${PC_NAME}" host_project "${host_project}")
    file(WRITE ${WORK_DIR}/host-source/host.pro "${host_project}")
    file(COPY ${HOST_DIR}/main.cpp DESTINATION ${WORK_DIR}/host-source)
    set(HOST_DIR ${WORK_DIR}/host-source)
endif()

# 1. CMake: find_package(${NAME}) through CMAKE_PREFIX_PATH, without naming Qt.
set(cmake_build ${WORK_DIR}/cmake-host)
run_step("configuring the README host" ${clean_env} ${CMAKE_COMMAND} -S ${HOST_DIR}
    -B ${cmake_build} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF "-DCMAKE_CXX_FLAGS=${strict_flags_text}")
run_step("building the README host with CMake" ${clean_env} ${CMAKE_COMMAND} --build ${cmake_build})
run_step("running the CMake-built README host" ${clean_env} ${CMAKE_COMMAND} -DHOST=${cmake_build}/host
    -P ${RUN_HOST})
host_finds_its_own(${cmake_build}/host)

# 2. pkg-config: the compiler line the README gives, with PKG_CONFIG_PATH naming the prefix.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(pc_env ${clean_env} PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig)
run_step("pkg-config" ${pc_env} ${PKG_CONFIG} --cflags --libs ${PC_NAME})
string(STRIP "${step_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
run_step("compiling the README host with pkg-config flags" ${CXX} -std=c++17 ${strict_flags}
    ${HOST_DIR}/main.cpp -o ${WORK_DIR}/pc-host ${pc_flags})
run_step("running the pkg-config-built README host" ${clean_env} ${CMAKE_COMMAND}
    -DHOST=${WORK_DIR}/pc-host -P ${RUN_HOST})
host_finds_its_own(${WORK_DIR}/pc-host)

# 3. A host of Halvern alone (no client library of its own) starts: libHalvern finds the client
#    library by itself. It prints the headers' version and the running library's, which are the
#    project's, as the packages' versions are.
string(REPLACE "." ", " version_args "${VERSION}")
file(WRITE ${WORK_DIR}/halvern_only.cpp "#include <Halvern.h>
#include <cstdio>
static_assert(HALVERN_VERSION == HALVERN_VERSION_CHECK(${version_args}), \"HALVERN_VERSION\");
int main() { Halvern client; std::printf(\"%s %s\\n\", HALVERN_VERSION_STR, Halvern::version()); }
")
run_step("pkg-config ${PC_NAME}" ${pc_env} ${PKG_CONFIG} --cflags --libs ${PC_NAME})
string(STRIP "${step_output}" halvern_flags)
separate_arguments(halvern_flags UNIX_COMMAND "${halvern_flags}")
run_step("compiling a host of Halvern alone" ${CXX} -std=c++17 ${strict_flags} ${WORK_DIR}/halvern_only.cpp
    -o ${WORK_DIR}/halvern-only ${halvern_flags})
run_step("running a host of Halvern alone" ${clean_env} ${WORK_DIR}/halvern-only)
if(NOT step_output STREQUAL "${VERSION} ${VERSION}\n")
    message(FATAL_ERROR "the headers' and the library's versions are not ${VERSION}: ${step_output}")
endif()
run_step("pkg-config --modversion" ${pc_env} ${PKG_CONFIG} --modversion ${PC_NAME} ${PC_NAME}-taos)
if(NOT step_output STREQUAL "${VERSION}\n${VERSION}\n")
    message(FATAL_ERROR "the pkg-config packages' versions are not ${VERSION}: ${step_output}")
endif()

# 4. qmake: the README host's project file (PKGCONFIG += halvern), built out of its
#    source directory with PKG_CONFIG_PATH naming the prefix.
set(qmake_build ${WORK_DIR}/qmake-host)
file(MAKE_DIRECTORY ${qmake_build})
find_program(MAKE_PROGRAM NAMES make gmake REQUIRED)
run_step("qmake of the README host" ${pc_env} ${CMAKE_COMMAND} -E chdir ${qmake_build}
    ${QMAKE} QMAKE_CXX=${CXX} QMAKE_LINK=${CXX} "DEFINES+=${strict_defines_text}" ${HOST_DIR}/host.pro)
run_step("building the README host with qmake" ${clean_env} ${MAKE_PROGRAM} -C ${qmake_build})
run_step("running the qmake-built README host" ${clean_env} ${CMAKE_COMMAND}
    -DHOST=${qmake_build}/host -P ${RUN_HOST})
host_finds_its_own(${qmake_build}/host)

# 5. Each public header compiles first in a translation unit, by either include form, and the
#    client library's header (through ${PC_NAME}-taos) goes before or after Halvern's.
run_step("pkg-config --cflags" ${pc_env} ${PKG_CONFIG} --cflags ${PC_NAME})
string(STRIP "${step_output}" cflags_text)
separate_arguments(cflags UNIX_COMMAND "${cflags_text}")
run_step("pkg-config --cflags with the client library" ${pc_env} ${PKG_CONFIG} --cflags ${PC_NAME} ${PC_NAME}-taos)
string(STRIP "${step_output}" taos_cflags_text)
file(GLOB public_headers RELATIVE ${prefix}/${INCLUDE_BASE} ${prefix}/${INCLUDE_BASE}/Halvern/*.h)
set(units "")
foreach(header ${public_headers})
    get_filename_component(name ${header} NAME)
    list(APPEND units "${cflags_text}|#include <${header}>" "${cflags_text}|#include <${name}>")
endforeach()
list(APPEND units "${taos_cflags_text}|#include <taos.h>\n#include <Halvern.h>"
    "${taos_cflags_text}|#include <Halvern.h>\n#include <taos.h>")
set(n 0)
foreach(entry IN LISTS units)
    string(FIND "${entry}" "|" bar)
    string(SUBSTRING "${entry}" 0 ${bar} unit_flags)
    math(EXPR bar "${bar} + 1")
    string(SUBSTRING "${entry}" ${bar} -1 unit)
    separate_arguments(unit_flags UNIX_COMMAND "${unit_flags}")
    math(EXPR n "${n} + 1")
    file(WRITE ${WORK_DIR}/header_${n}.cpp "${unit}\n")
    run_step("compiling \"${unit}\" alone" ${CXX} -std=c++17 -Wall -Wextra -Werror -fsyntax-only
        ${strict_flags} ${unit_flags} ${WORK_DIR}/header_${n}.cpp)
endforeach()

# 5b. Halvern shadows no client library: a host that includes Halvern's headers and the real
#     client library's taos.h (here a stand-in in a "system" include directory, declaring
#     taos_stmt_init, which the host calls) gets the real one, through pkg-config (halvern) and
#     through CMake (Halvern::Halvern).
set(standin ${WORK_DIR}/system-taos/include)
file(WRITE ${standin}/taos.h "#pragma once
#define REAL_CLIENT_LIBRARY_HEADER 1
typedef void TAOS;
typedef void TAOS_STMT;
#ifdef __cplusplus
extern \"C\" {
#endif
TAOS_STMT *taos_stmt_init(TAOS *taos);
#ifdef __cplusplus
}
#endif
")
file(WRITE ${WORK_DIR}/real-taos-host/host.cpp "#include <Halvern.h>
#include <taos.h>
#ifndef REAL_CLIENT_LIBRARY_HEADER
#error \"<taos.h> is not the client library's own\"
#endif
TAOS_STMT *prepare(TAOS *conn) { return taos_stmt_init(conn); }
")
run_step("compiling a host of Halvern and of a real client library's header" ${CXX} -std=c++17
    -Wall -Wextra -Werror -fsyntax-only ${strict_flags} ${cflags} -isystem ${standin}
    ${WORK_DIR}/real-taos-host/host.cpp)
file(WRITE ${WORK_DIR}/real-taos-host/CMakeLists.txt "cmake_minimum_required(VERSION 3.16)
project(real_taos_host LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 17)
find_package(${NAME} REQUIRED)
add_library(real_taos_host OBJECT host.cpp)
target_include_directories(real_taos_host SYSTEM PRIVATE ${standin})
target_link_libraries(real_taos_host PRIVATE ${NAME}::Halvern)
")
run_step("configuring a CMake host of Halvern and of a real client library's header" ${clean_env}
    ${CMAKE_COMMAND} -S ${WORK_DIR}/real-taos-host -B ${WORK_DIR}/real-taos-host/build -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    "-DCMAKE_CXX_FLAGS=${strict_flags_text}")
run_step("building a CMake host of Halvern and of a real client library's header" ${clean_env}
    ${CMAKE_COMMAND} --build ${WORK_DIR}/real-taos-host/build)
# 6. The Qt SQL plugin by its key, from the prefix's plugin folder named by QT_PLUGIN_PATH, in a
#    host that links Qt Sql alone: it opens a connection and reads a query's rows.
file(WRITE ${WORK_DIR}/sql_plugin_host.cpp "#include <QtCore/QCoreApplication>
#include <QtSql/QSqlDatabase>
#include <QtSql/QSqlError>
#include <QtSql/QSqlQuery>
#include <QtCore/QVariant>
#include <cstdio>
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral(\"QTDENGINE\"));
    db.setHostName(QStringLiteral(\"localhost\"));
    db.setUserName(QStringLiteral(\"root\"));
    db.setPassword(qEnvironmentVariable(\"HALVERN_TAOS_ROOT_PASSWORD\", QStringLiteral(\"taosdata\")));
    if (!db.open()) {
        std::printf(\"not open: %s\\n\", qPrintable(db.lastError().text()));
        return 1;
    }
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral(\"SHOW DATABASES\")))
        return 1;
    int rows = 0;
    while (q.next())
        rows += q.value(0).toString() == QStringLiteral(\"information_schema\");
    std::printf(\"QTDENGINE %d\\n\", rows);
    return 0;
}
")
run_step("pkg-config ${QT}Sql" ${pc_env} ${PKG_CONFIG} --cflags --libs ${QT}Sql)
string(STRIP "${step_output}" sql_flags)
separate_arguments(sql_flags UNIX_COMMAND "${sql_flags}")
run_step("compiling a host of the Qt SQL plugin" ${CXX} -std=c++17 -fPIC ${WORK_DIR}/sql_plugin_host.cpp
    -o ${WORK_DIR}/sql-plugin-host ${sql_flags})
run_step("running a host of the Qt SQL plugin" ${clean_env} QT_PLUGIN_PATH=${prefix}/${LIBDIR}/${qt_lower}/plugins
    ${WORK_DIR}/sql-plugin-host)
if(NOT step_output STREQUAL "QTDENGINE 1\n")
    message(FATAL_ERROR "the plugin QTDENGINE from ${prefix}/${plugin_dir} did not answer: ${step_output}")
endif()

message(STATUS "installed ${NAME} and ran the README host from ${prefix} (CMake, pkg-config, qmake); "
    "${n} header units compiled; the plugin QTDENGINE answered")
