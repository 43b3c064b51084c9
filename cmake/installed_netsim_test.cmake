# tandrel-netsim as installed: the program in the prefix's program folder, loading the simulation
# library from the prefix; run there on a device of a simulation file, with its control channel,
# until it is told to stop, in a network namespace of the check's own (its multicast DNS socket
# listens on port 5353 of every address, and would answer the machine's network otherwise).
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DLIBRARY_DIR=... -DFOLDER=... -P installed_netsim_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/installed_check.cmake)
if(NOT FOLDER)
  message(FATAL_ERROR "FOLDER is not set")
endif()

install_components(TandrelIoLib42 tandrel-netsim)
expect_installed(${FOLDER}/tandrel-netsim)
expect_libraries_from_prefix(${FOLDER}/tandrel-netsim libtandrel_sim.so)

# A namespace that ends with the run: as root, or as a user mapped to root in one of its own.
execute_process(COMMAND id -u OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
set(unshare unshare --net)
if(NOT user STREQUAL "0")
  set(unshare unshare --map-root-user --net)
endif()
execute_process(COMMAND ${unshare} true RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(NOT status EQUAL 0)
  message(STATUS "skipped: no network namespace of its own can be made here")
  return()
endif()

file(WRITE ${WORK_DIR}/devices.sim "[device]\nbus = lan\nmodel = CORVO\nhost = ET1234567\naddress = 127.0.0.1\nudpport = 63955\n")
# The socket's path must be short: a folder of its own under /tmp.
string(RANDOM LENGTH 12 ALPHABET abcdefghijklmnopqrstuvwxyz0123456789 name)
set(control_dir /tmp/tandrel-netsim-check-${name})
file(MAKE_DIRECTORY ${control_dir})
# Waits (a bound against a hang only) for the control channel, presses the device's pairing
# button through it and asks its status, then stops the program with SIGTERM; the program's exit status.
set(run [=[
ip link set lo up || exit 90
"$1" --control "$2/control" >"$3" 2>&1 &
pid=$!
i=0
until grep -q "control channel at" "$3"; do
  kill -0 "$pid" 2>/dev/null || { wait "$pid"; exit 91; }
  i=$((i + 1))
  [ "$i" -le 300 ] || { kill -9 "$pid"; exit 92; }
  sleep 0.1
done
python3 - "$2/control" >>"$3" <<'PY' || { kill -9 "$pid"; exit 93; }
import socket, sys
for line in (b"ET1234567 button pressed\n", b"ET1234567 status\n"):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    s.settimeout(10)
    s.connect(sys.argv[1])
    s.send(line)
    print("answer:", s.recv(512).decode().strip())
    s.close()
PY
kill -TERM "$pid"
wait "$pid"
]=])
set(log ${WORK_DIR}/netsim.log)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env TANDREL_SIMULATION=${WORK_DIR}/devices.sim
    ${unshare} sh -c "${run}" sh ${prefix}/${FOLDER}/tandrel-netsim ${control_dir} ${log}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output TIMEOUT 120)
file(REMOVE_RECURSE ${control_dir})
file(READ ${log} shown)
if(NOT status EQUAL 0 OR NOT shown MATCHES "ET1234567 answering at 127\\.0\\.0\\.1, service port 63955, not paired"
   OR NOT shown MATCHES "answer: ok button=pressed paired=no")
  message(FATAL_ERROR "the installed tandrel-netsim (status ${status}):\n${shown}\n${output}")
endif()
message(STATUS "tandrel-netsim installed in ${FOLDER}, run in a namespace of its own")
