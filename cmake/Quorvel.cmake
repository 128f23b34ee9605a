# Shared helpers for every folder's CMakeLists.txt.

# Every target defined under the current folder and its sub-folders, into out.
function(quorvel_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    quorvel_targets_below(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Adds every immediate sub-folder of the current folder that has a CMakeLists.txt.
function(quorvel_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# A shared library links with -Wl,--no-undefined: every symbol it uses
# resolves inside it or its linked dependencies, not in whatever process
# loads it. Clang leaves the sanitizers' runtime to the program, so an
# instrumented library of a clang build has those symbols undefined.
function(quorvel_no_undefined target)
  if(QUORVEL_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
endfunction()

# Test bodies are long runs of assertion macros that -O2 spends most of the
# build on; the code under test keeps its optimisation, only the tests' own
# sources are built unoptimised, in every build (-O0 compiles them in about
# three quarters of the time -Og takes, and in a third of -O2's in the plain
# build: 8.5 s against 24.3 for engine_signaling_tests' second batch; the
# tests run 4-8% longer, most of their time being the code under test's).
#
# UBSan's null, alignment and dynamic-type checks guard every pointer use,
# and in the tests' unoptimised bodies (each assertion macro a nest of
# calls on temporaries) they were a third of the build of a test source
# (14.5 s against 10 in engine_signaling_tests' largest unit, 16.1 against
# 9.2 in deskpane_tests'). The tests' own sources go without those three;
# every check stays on in the code under test, and a null access in a test
# still ends it with AddressSanitizer's report of the place.
function(quorvel_test_compile_options target)
  target_compile_options(${target} PRIVATE -O0)
  if(QUORVEL_SANITIZE)
    if(QUORVEL_SANITIZE MATCHES "undefined")
      target_compile_options(${target} PRIVATE -fno-sanitize=null,alignment,vptr)
    endif()
  endif()
endfunction()

# The one precompiled header of the test programs. Its target is an
# executable built like a test program, so that the compiled header's flags
# (position-independent executable code, sanitizers, -O0) match every user.
function(quorvel_test_pch_target)
  if(TARGET quorvel_test_pch)
    return()
  endif()
  set(main ${PROJECT_BINARY_DIR}/quorvel_test_pch_main.cpp)
  if(NOT EXISTS ${main})
    file(WRITE ${main} "int main() { return 0; }\n")
  endif()
  add_executable(quorvel_test_pch EXCLUDE_FROM_ALL ${main})
  target_link_libraries(quorvel_test_pch PRIVATE GTest::gmock GTest::gtest Threads::Threads)
  quorvel_test_compile_options(quorvel_test_pch)
  target_precompile_headers(quorvel_test_pch PRIVATE
    <gmock/gmock.h> <gtest/gtest.h>
    <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <functional>
    <map> <memory> <mutex> <optional> <set> <string> <string_view> <thread> <vector>)
endfunction()

# Helpers every test program may use (testsupport/): built once, linked into
# each test program, so a helper's costly templates (<regex>) are compiled
# in one place rather than in every test source that wants them.
function(quorvel_test_support_target)
  if(TARGET quorvel_test_support)
    return()
  endif()
  add_library(quorvel_test_support STATIC ${PROJECT_SOURCE_DIR}/testsupport/TestRegex.cpp
    ${PROJECT_SOURCE_DIR}/testsupport/TestFiles.cpp)
  target_include_directories(quorvel_test_support PUBLIC ${PROJECT_SOURCE_DIR}/testsupport)
  quorvel_test_compile_options(quorvel_test_support)
endfunction()

# quorvel_add_gtest(name SOURCES a.cpp b.cpp LIBS x y [LABELS module [threaded]])
# One GoogleTest binary per module, registered with CTest. The label
# "threaded" marks a binary whose tests start threads: the ThreadSanitizer
# pass of scripts/test builds the target quorvel_threaded_tests (every such
# binary, with the programs it depends on) and runs the tests labelled so.
# A binary that runs other programs of the tree depends on them
# (add_dependencies), so that building it builds them.
function(quorvel_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  # The sanitizer's start-up options are a function the program itself
  # defines, which a static library's member would not bring in.
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/testsupport/TestSanitizerOptions.cpp)
  quorvel_test_support_target()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} quorvel_test_support GTest::gmock GTest::gtest_main
    Threads::Threads)
  quorvel_test_compile_options(${name})
  # Every CTest case starts its test program afresh. As a position-independent
  # executable the program's start rewrites every pointer of its data (the
  # sanitizers' descriptors of each global: well over a million relocations
  # in the larger programs), a fifth of the start-up of an empty run; built
  # at a fixed address it has none.
  target_link_options(${name} PRIVATE -no-pie)
  # GoogleTest and GoogleMock, parsed once for every test program. GCC takes
  # a header compiled without a program's own macros; clang refuses it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    quorvel_test_pch_target()
    target_precompile_headers(${name} REUSE_FROM quorvel_test_pch)
  endif()
  # The program's CTest cases (scripts/gtest-cases): a long test alone, the
  # short ones together in a few cases, since under the sanitizers starting
  # the program costs more than most of its tests. Which tests are long comes
  # from the pass's cost record in scripts/test-costs/. Ten minutes a case:
  # the longest call soaks take several under a loaded sanitizer run; past
  # that a test has hung. Written after each link and read by CTest.
  if(QUORVEL_SANITIZE MATCHES "thread")
    set(costs ${PROJECT_SOURCE_DIR}/scripts/test-costs/tsan.txt)
  else()
    set(costs ${PROJECT_SOURCE_DIR}/scripts/test-costs/asan.txt)
  endif()
  set(cases_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_cases.cmake)
  add_custom_command(OUTPUT ${cases_file}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/gtest-cases
      --program $<TARGET_FILE:${name}> --out ${cases_file} --costs ${costs}
      --workdir ${CMAKE_CURRENT_BINARY_DIR} --timeout 600 --labels "${ARG_LABELS}"
    DEPENDS ${name} ${costs} ${PROJECT_SOURCE_DIR}/scripts/gtest-cases
    COMMENT "Listing the CTest cases of ${name}"
    VERBATIM)
  add_custom_target(${name}_cases ALL DEPENDS ${cases_file})
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS \"${cases_file}\")\n  include(\"${cases_file}\")\nelse()\n"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  if("threaded" IN_LIST ARG_LABELS)
    if(NOT TARGET quorvel_threaded_tests)
      add_custom_target(quorvel_threaded_tests)
    endif()
    add_dependencies(quorvel_threaded_tests ${name} ${name}_cases)
  endif()
endfunction()

# The precompiled header of the benchmarks' checks in the sanitizer builds:
# compiled for real (a header only checked would leave nothing to reuse),
# with the checks' own options.
function(quorvel_bench_pch_target)
  if(TARGET quorvel_bench_pch)
    return()
  endif()
  set(main ${PROJECT_BINARY_DIR}/quorvel_bench_pch_main.cpp)
  if(NOT EXISTS ${main})
    file(WRITE ${main} "int quorvel_bench_pch_unused;\n")
  endif()
  add_library(quorvel_bench_pch OBJECT EXCLUDE_FROM_ALL ${main})
  set_property(TARGET quorvel_bench_pch PROPERTY COMPILE_OPTIONS -Wall -Wextra -O0 -g0 -pthread)
  target_link_libraries(quorvel_bench_pch PRIVATE benchmark::benchmark Threads::Threads)
  target_precompile_headers(quorvel_bench_pch PRIVATE
    <benchmark/benchmark.h>
    <algorithm> <atomic> <chrono> <cstdint> <cstring> <functional> <map> <memory> <mutex> <string> <thread>
    <vector>)
endfunction()

# quorvel_add_bench(name SOURCES a.cpp LIBS x y)
# Benchmarks run optimised, so the sanitizer builds make no benchmark
# program; they check its sources once, uninstrumented and with no code
# generated (scripts/syntax-only), so that a benchmark the tree no longer
# builds still fails there.
function(quorvel_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TARGET benchmark::benchmark)
    return()
  endif()
  if(QUORVEL_SANITIZE)
    add_library(${name} OBJECT ${ARG_SOURCES})
    # -pthread (which only defines _REENTRANT here) for every check: some
    # benchmarks' libraries ask for it, and the shared header below must be
    # compiled with the same macros as its users.
    set_property(TARGET ${name} PROPERTY COMPILE_OPTIONS -Wall -Wextra -O0 -g0 -pthread)
    set_property(TARGET ${name} PROPERTY CXX_COMPILER_LAUNCHER ${PROJECT_SOURCE_DIR}/scripts/syntax-only)
    set_property(TARGET ${name} PROPERTY C_COMPILER_LAUNCHER ${PROJECT_SOURCE_DIR}/scripts/syntax-only)
    # Google Benchmark and the standard headers every benchmark takes,
    # parsed once: a fourth of each check's time.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      quorvel_bench_pch_target()
      target_precompile_headers(${name} REUSE_FROM quorvel_bench_pch)
    endif()
  else()
    add_executable(${name} ${ARG_SOURCES})
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# quorvel_add_fuzz(name SOURCES a.cpp LIBS x y)
# With QUORVEL_FUZZ=ON (clang): a libFuzzer binary. Otherwise the target's
# sources become a library whose entry point carries the target's name, and
# one program, fuzz_replay, holds every target: `fuzz_replay <name> <corpus>`
# feeds the corpus to that target. Each target still has its CTest case,
# fuzz_replay.<name>, replaying fuzz/corpus/<name>/.
function(quorvel_add_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(QUORVEL_FUZZ)
    add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/testsupport/TestSanitizerOptions.cpp)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    return()
  endif()
  # A helper source that several targets share is compiled once, in the
  # first target that names it; the others link that target's library.
  list(GET ARG_SOURCES 0 entry)
  set(own_sources ${entry})
  set(borrowed "")
  set(helpers ${ARG_SOURCES})
  list(REMOVE_AT helpers 0)
  foreach(src IN LISTS helpers)
    get_filename_component(abs ${src} ABSOLUTE)
    string(MD5 key ${abs})
    get_property(owner GLOBAL PROPERTY QUORVEL_FUZZ_SOURCE_${key})
    if(owner)
      list(APPEND borrowed ${owner})
    else()
      set_property(GLOBAL PROPERTY QUORVEL_FUZZ_SOURCE_${key} ${name})
      list(APPEND own_sources ${src})
    endif()
  endforeach()
  add_library(${name} STATIC ${own_sources})
  target_compile_definitions(${name} PRIVATE LLVMFuzzerTestOneInput=QuorvelFuzz_${name})
  # The targets' own code only hands the corpus to the parsers, which are
  # built as the libraries are: it compiles like a test's.
  quorvel_test_compile_options(${name})
  # fuzz_replay, the program these libraries go into, starts once per target:
  # like the test programs it is built at a fixed address (no relocations of
  # its data at each start; see quorvel_add_gtest).
  target_link_options(${name} INTERFACE -no-pie)
  list(REMOVE_DUPLICATES borrowed)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ${borrowed})
  set_property(GLOBAL APPEND PROPERTY QUORVEL_FUZZ_TARGETS ${name})
endfunction()

# Called once every folder is added: the replay program over every fuzz
# target, and its CTest cases.
function(quorvel_add_fuzz_replay)
  get_property(targets GLOBAL PROPERTY QUORVEL_FUZZ_TARGETS)
  if(QUORVEL_FUZZ OR NOT targets)
    return()
  endif()
  set(decls "")
  set(rows "")
  foreach(name IN LISTS targets)
    string(APPEND decls "extern \"C\" int QuorvelFuzz_${name}(const uint8_t* data, size_t size);\n")
    string(APPEND rows "    {\"${name}\", &QuorvelFuzz_${name}},\n")
  endforeach()
  set(table ${PROJECT_BINARY_DIR}/fuzz_replay_targets.cpp)
  set(text "// Generated: every fuzz target of the tree, by name.\n#include \"ReplayTargets.h\"\n\n${decls}\nconst ReplayTarget kReplayTargets[] = {\n${rows}};\nconst size_t kReplayTargetCount = sizeof(kReplayTargets) / sizeof(kReplayTargets[0]);\n")
  if(EXISTS ${table})
    file(READ ${table} old)
  else()
    set(old "")
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${table} "${text}")
  endif()
  add_executable(fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp ${table}
                ${PROJECT_SOURCE_DIR}/testsupport/TestSanitizerOptions.cpp)
  target_include_directories(fuzz_replay PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
  target_link_libraries(fuzz_replay PRIVATE ${targets})
  foreach(name IN LISTS targets)
    add_test(NAME fuzz_replay.${name} COMMAND fuzz_replay ${name} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
    set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS fuzz TIMEOUT 300)
  endforeach()
endfunction()

# Unity builds. Each engine source keeps its log category, its module's
# registration function and init table under the same file-local names;
# inside a unity batch these names are made unique per source, and the
# file's own LOG macro ends with the file, as do the file-local macros of
# QUORVEL_UNITY_MACROS_<target>.
set(QUORVEL_UNITY_FILE_LOCAL_NAMES
  gCategory s_category RegisterCategory RegisterCategories kInitTable kModuleTable gInitCount s_moduleRefCount)

# Names file-local in several sources of one target only, and declared in
# none of the headers those sources include: QUORVEL_UNITY_NAMES_<target>.
set(QUORVEL_UNITY_NAMES_engine_codec Ue16)
set(QUORVEL_UNITY_NAMES_platform_gdi DecodePng)
set(QUORVEL_UNITY_NAMES_engine_media Live_)
set(QUORVEL_UNITY_NAMES_engine_media_tests T0 g_now kSsrc)
set(QUORVEL_UNITY_NAMES_engine_video Magnitude ClipByte OpenWindow AbsRows)
set(QUORVEL_UNITY_NAMES_engine_video_tests Picture Table kTables)
set(QUORVEL_UNITY_NAMES_engine_devices s_coreAudio s_manager s_detector Changes_)
set(QUORVEL_UNITY_MACROS_engine_devices DS_LOG)
set(QUORVEL_UNITY_NAMES_engine_transport ConnectionOf ReceiverNewConnection ReceiverConnectComplete
  ReceiverConnectionClosed ReceiverProcessData SameTypeName SameSocketAddress)
set(QUORVEL_UNITY_NAMES_engine_signaling FromDialog kOps kDialogOps SendRecord StartsWithNoCase g_moduleCount
  s_refCount Id BodyName kInterface KeepElementOccurrence)
set(QUORVEL_UNITY_NAMES_engine_signaling_stack_tests kLocal HasLine)
set(QUORVEL_UNITY_NAMES_engine_signaling_tests kSec kClient kRouter kStart kOpen kClose S ReadFile)
set(QUORVEL_UNITY_NAMES_engine_app kPushTries kPushRetryWait kNotBoundRetry kNotBoundTries kCacService kGuestService
  kUserService kDetail kText kNone As Text GetWord PutWord HasText TypeName kSpeaker kMicrophone kCamera
  LogSafe s_devices)
set(QUORVEL_UNITY_NAMES_engine_transport_tests Outcome kMs kStart kPassword kSampleRequest OnGathering OnClosed)
set(QUORVEL_UNITY_NAMES_engine_appframework Min Rederive)
set(QUORVEL_UNITY_NAMES_deskpane_canvas kVkLeft kVkUp kVkRight kVkDown)
set(QUORVEL_UNITY_NAMES_deskpane_board SameId Child kDeleteFrame kWholeOperateChanged kPreview)
set(QUORVEL_UNITY_NAMES_deskpane_tests SameRect Sample kInk RectText Sent g_sent RecordSent Node SetShortValue TextOf
  Enable)
set(QUORVEL_UNITY_NAMES_engine_appframework_tests Str kFrame)
set(QUORVEL_UNITY_NAMES_tracking_store_tests Bytes)
set(QUORVEL_UNITY_NAMES_engine_client_receiver_tests kVideo kAudio kData kMs kPrimary kSecondary g_firs)
set(QUORVEL_UNITY_NAMES_engine_media_threaded_tests kMs)
set(QUORVEL_UNITY_NAMES_helper_renderer kMaxEnvChars)
set(QUORVEL_UNITY_NAMES_Hearth kPointer)
set(QUORVEL_UNITY_NAMES_helper_videoaddon Text Int)
set(QUORVEL_UNITY_NAMES_helper_objects_tests Inflate)

function(quorvel_unity_code target out_before out_after)
  set(before "#define QUORVEL_UNITY_PASTE2(a, b) a##_##b\n#define QUORVEL_UNITY_PASTE(a, b) QUORVEL_UNITY_PASTE2(a, b)")
  set(after "#undef LOG")
  foreach(m IN LISTS QUORVEL_UNITY_MACROS_${target})
    string(APPEND after "\n#undef ${m}")
  endforeach()
  foreach(n IN LISTS QUORVEL_UNITY_FILE_LOCAL_NAMES QUORVEL_UNITY_NAMES_${target})
    string(APPEND before "\n#define ${n} QUORVEL_UNITY_PASTE(${n}, QUORVEL_UNITY_ID)")
    string(APPEND after "\n#undef ${n}")
  endforeach()
  set(${out_before} "${before}" PARENT_SCOPE)
  set(${out_after} "${after}" PARENT_SCOPE)
endfunction()

# The targets built in unity batches: those whose sources compile together
# (file-local names apart or made unique above). A target joins by being
# listed once a build shows its batches compile. A name that is file-local in
# several sources but also declared in a header they include cannot go in a
# name list; those sources name theirs apart by hand.
set(QUORVEL_UNITY_TARGETS
  libcps libcps_tests
  quorvel_sqlite quorvel_sqlite_tests
  cef_standin cef_standin_tests cef_host_json cef_host_runner cef-host
  platform_gdi platform_gdi_tests
  platform_gfx_d3d9 platform_gfx_d3d9_tests platform_gfx_gl platform_gfx_gl_tests
  platform_media platform_media_tests platform_media_pulse_tests
  platform_win platform_win_tests platform_win_clipboard_tests platform_win_dialog_tests platform_win_window_tests
  Fenlog voip
  engine_base engine_base_tests engine_audio
  helper_app helper_app_tests helper_common helper_objects
  engine_transport engine_transport_tests
  engine_signaling engine_signaling_tests engine_signaling_stack_tests
  engine_media engine_media_session_tests engine_media_tests
  engine_video engine_video_tests
  engine_devices engine_devices_tests
  engine_codec engine_codec_tests
  engine_audio_tests
  engine_client engine_client_tests
  engine_app engine_app_tests engine_app_fecc_tests
  helper_renderer
  deskpane_tests deskpane_canvas deskpane_board deskpane_framework deskpane_operations deskpane_engine
  KqForPCCore tracking_store_tests tracking_tests
  engine_appframework engine_appframework_tests
  engine_app_soap_tests engine_app_config_tests engine_app_http_tests engine_app_http
  helper_videoaddon helper_videoaddon_tests helper_renderer_tests helper_objects_tests helper_common_tests
  engine_codec_plugin_tests engine_codec_threaded_tests
  engine_client_receiver_tests engine_client_plugins_tests engine_client_confdata_store_tests
  engine_client_participant_tests engine_media_threaded_tests cmcp_stack_server
  shellext_core shellext_tests launcher_core launcher_tests quorvel_voravadi Hearth
  sonic_objects sonic_tests tools_tests platform_com platform_com_tests
  quorvel_crashguard quorvel_crashguard_tests
)

# Sources of a listed target that cannot share a batch with their
# neighbours, as paths from the top of the tree.
set(QUORVEL_UNITY_EXCLUDED
  # The fuzz targets of the bindings compile the binding parser in again with
  # its invariant checks; alone in its object it is then not pulled in twice.
  engine/base/ZelXsdParser.cpp
  engine/client/ZelRemoteParticipant.cpp
  engine/client/ZelLocalParticipantMedia.cpp
  engine/client/ZelClientReceiver.cpp
  engine/client/ZelClientSender.cpp
  engine/codec/common/ZelH264PredictionKernels.cpp
  engine/transport/proxy/ZelCsSarvoProxyUdpTransport.cpp
  engine/transport/socket/ZelUdpTransport.cpp
  engine/video/ZelOpenGlScene20.cpp
  # They include the headers that declare the device types and the record
  # words under the names their neighbours give their own file-local ones.
  engine/app/devices/DeviceSelectionLifecycle.cpp
  engine/app/devices/DeviceSelectionUser.cpp
  engine/app/logic/AppLogicPortalAccount.cpp
  engine/app/portal/requests/SarvoClientSoapInterface.cpp
  engine/app/portal/requests/SarvoClientSoapSignIn.cpp
  engine/app/fecc/AppFecc.cpp
  engine/app/fecc/AppFeccMessages.cpp
  # Their helpers' names are declared in headers their neighbours include.
  engine/app/tests/AppYcsoapRequestsTest.cpp
)

# Called once every folder is added: unity batches for the listed targets,
# with the code around each source and the sources kept apart.
function(quorvel_apply_unity_settings)
  if(NOT QUORVEL_UNITY)
    return()
  endif()
  set(excluded "")
  foreach(rel IN LISTS QUORVEL_UNITY_EXCLUDED)
    list(APPEND excluded ${PROJECT_SOURCE_DIR}/${rel})
  endforeach()
  foreach(target IN LISTS QUORVEL_UNITY_TARGETS)
    if(NOT TARGET ${target})
      continue()
    endif()
    quorvel_unity_code(${target} before after)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE 8
      UNITY_BUILD_UNIQUE_ID QUORVEL_UNITY_ID
      UNITY_BUILD_CODE_BEFORE_INCLUDE "${before}"
      UNITY_BUILD_CODE_AFTER_INCLUDE "${after}")
    # A batch includes its sources, so GCC takes a test fixture in an
    # anonymous namespace for one declared in a header and warns about the
    # tests derived from it; in a batch that is what a file-local type is.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    endif()
    if(NOT excluded)
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(src IN LISTS sources)
      get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${source_dir})
      if(abs IN_LIST excluded)
        set_source_files_properties(${abs} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
endfunction()

# The sanitizer builds compile the libraries and programs at
# QUORVEL_SANITIZE_OPT (-O1 unless set): under the sanitizers -O2 takes a
# third or more longer to compile than -O1, and the tests of that code run no
# faster for it. The folders of QUORVEL_SANITIZE_OPT_KEEP keep the build
# type's level: their tests (and bench/'s quality tests) crunch pictures and
# sound. A target that sets its own level (-O0, -Og, ...) keeps it; the plain
# builds are left alone.
set(QUORVEL_SANITIZE_OPT "-O1" CACHE STRING
  "Optimisation of the libraries and programs in the sanitizer builds (empty: the build type's)")
set(QUORVEL_SANITIZE_OPT_KEEP
  bench engine/audio engine/codec engine/syntax engine/video platform/gfx platform/media sonic obs-plugin)

function(quorvel_apply_sanitize_opt)
  if(NOT QUORVEL_SANITIZE OR NOT QUORVEL_SANITIZE_OPT)
    return()
  endif()
  set(keep "")
  foreach(rel IN LISTS QUORVEL_SANITIZE_OPT_KEEP)
    list(APPEND keep "${PROJECT_SOURCE_DIR}/${rel}")
  endforeach()
  quorvel_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(options MATCHES "(^|;)-O")
      continue()
    endif()
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(kept OFF)
    foreach(dir IN LISTS keep)
      string(FIND "${source_dir}/" "${dir}/" at)
      if(at EQUAL 0)
        set(kept ON)
        break()
      endif()
    endforeach()
    if(NOT kept)
      target_compile_options(${target} PRIVATE ${QUORVEL_SANITIZE_OPT})
    endif()
  endforeach()
endfunction()

# Called once every folder is added: a name a target links that is neither
# a target nor a library the system has is a target of a folder left out
# (QUORVEL_ONLY) or a misspelling. Left alone it shows only as a link
# failure, long into the build; here it stops the configure with the name.
function(quorvel_check_link_names)
  quorvel_targets_below(${PROJECT_SOURCE_DIR} targets)
  set(unknown "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY")
      continue()
    endif()
    set(names "")
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(value ${target} ${property})
      if(value)
        list(APPEND names ${value})
      endif()
    endforeach()
    foreach(name IN LISTS names)
      # Paths, flags, generator expressions and imported or alias names are
      # the build system's to resolve.
      if(TARGET ${name} OR name MATCHES "[/$<>:]" OR name MATCHES "^-" OR name MATCHES "^(debug|optimized|general)$")
        continue()
      endif()
      string(MAKE_C_IDENTIFIER "${name}" id)
      if(NOT DEFINED QUORVEL_SYSTEM_LIBRARY_${id})
        find_library(QUORVEL_SYSTEM_LIBRARY_${id} NAMES ${name})
        mark_as_advanced(QUORVEL_SYSTEM_LIBRARY_${id})
      endif()
      if(NOT QUORVEL_SYSTEM_LIBRARY_${id})
        list(APPEND unknown "${target} links ${name}")
        # Not cached as absent: the folder may be added next time.
        unset(QUORVEL_SYSTEM_LIBRARY_${id} CACHE)
      endif()
    endforeach()
  endforeach()
  if(unknown)
    list(REMOVE_DUPLICATES unknown)
    list(JOIN unknown "\n  " text)
    message(FATAL_ERROR "Names linked that are neither a target nor a library of the system "
      "(a folder left out of QUORVEL_ONLY needs adding to its folder's needs in CMakeLists.txt?):\n  ${text}")
  endif()
endfunction()
