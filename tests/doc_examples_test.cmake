# The documentation's example runner on small documents of its own: a
# matching example passes, and each way an example can be wrong fails with
# the line that names it.
#   cmake -DRUNNER=tests/doc_examples.sh -DBUILD_DIR=... -DSCRATCH=... -P this
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${SCRATCH})
include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

# check(NAME STATUS PATTERN TEXT): the runner, on a document TEXT, ends with
# STATUS and writes a line matching PATTERN.
function(check name expected pattern text)
    set(doc ${SCRATCH}/${name}.md)
    file(WRITE ${doc} "${text}")
    run_status(${RUNNER} build ${BUILD_DIR} ${SCRATCH}/${name} ${doc})
    if(NOT status EQUAL expected OR NOT "${out}${err}" MATCHES "${pattern}")
        message(FATAL_ERROR "${name}: the runner ended with ${status} (expected ${expected}) and wrote:\n${out}${err}")
    endif()
endfunction()

check(matches 0 "1 examples run" [=[
```sh
$ TQCFG_SCRIPT=reads=7 build/default/tq_test
Serial number: 7 (0)
tq_get_serial failed
```
]=])
check(one_byte_changed 1 "one_byte_changed.md:3: [$] TQCFG_SCRIPT=reads=7 build/default/tq_test: the output differs.*\n-Serial number: 8 [(]0[)]\n[+]Serial number: 7 [(]0[)]\n" [=[
text
```sh
$ TQCFG_SCRIPT=reads=7 build/default/tq_test
Serial number: 8 (0)
tq_get_serial failed
```
]=])
check(status_not_shown 1 "\n[+][[]1[]]\n" [=[
```sh
$ build/default/tq_test >/dev/null 2>&1; false
```
]=])
check(output_before_command 1 "output_before_command.md:2: output before the first command" [=[
```sh
stray
$ build/default/tq_test >/dev/null 2>&1
```
]=])
check(not_run 1 "not run: [^\n]*not_run.md:2: needs a real key\n.*no example to run" [=[
```sh
# not run: needs a real key
$ false
```
]=])
check(no_example 1 "no example to run on the build road" [=[
```sh
tools/check
```
]=])
message(STATUS "the example runner passed its match and caught each fault")
