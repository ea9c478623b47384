// The subcommands of updpack. Each takes the arguments after "updpack"
// (argv[0] is the subcommand's name) and returns the process exit code.
#pragma once

namespace updzolt::updpack::internal {

int cmd_info(int argc, char** argv);   // updpack info DIFF
int cmd_apply(int argc, char** argv);  // updpack apply [--password T] DIFF OLD NEW
int cmd_diff(int argc, char** argv);   // updpack diff [options] OLD NEW OUT
int cmd_stamp(int argc, char** argv);  // updpack stamp FILE NAME [--block K]
int cmd_build(int argc,
              char** argv);  // updpack build --updater U --target NEW [--from OLD]... -o OUT
int cmd_list(int argc, char** argv);  // updpack list UPDZOLT.EXE

}  // namespace updzolt::updpack::internal
