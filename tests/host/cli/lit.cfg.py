# The zel-run command-line tests: one file per subcommand, each RUN line a
# command whose exit status, output and files are checked with FileCheck,
# diff and count. The runner runs as built (under the emulator when
# cross-built). A case, as the files write them:
#   an exact output    %expect 0 %zel-run ARGS 2>&1 | diff - %data/FILE
#   one error line     %expect 2 %zel-run ARGS 2>&1 | %framed | %check-lines NAME
#                      with NAME:[begin], NAME-NEXT:the line, NAME-NEXT:[end]
#   lines of an output %expect 10 %zel-run ARGS 2> %t.err | FileCheck %s --check-prefix=NAME
#                      && count 0 < %t.err   (standard error empty)
# FileCheck's -DNAME=%solve passes a path to the checks as [[NAME]].
import os

import lit.formats

config.name = "zel-run"
config.test_format = lit.formats.ShTest(execute_external=True)
config.suffixes = [".test"]
config.test_source_root = os.path.dirname(__file__)
config.test_exec_root = config.zel_exec_dir

here = config.test_source_root
config.substitutions += [
    ("%zel-run", config.zel_run),
    # %expect N COMMAND...: fails unless COMMAND exits with status N, saying
    # so on the test's own standard error (descriptor 3), wherever the
    # command's output goes.
    ("%expect", f"{here}/expect_status 3>&2"),
    # Frames its input between the lines [begin] and [end], so that checks
    # can say where an output starts and ends (and that its last line ends).
    ("%framed", "sh -c \"echo '[begin]'; cat; echo '[end]'\""),
    # FileCheck of whole lines, spaces and all (so no space after the
    # directive's colon): for framed output.
    ("%check-lines", "FileCheck %s --match-full-lines --strict-whitespace --check-prefixes"),
    # Outside the sanitizers, whose shadow memory needs the address space,
    # a data limit turns a runaway allocation into a refused one rather
    # than a machine out of memory. (Before %data, which it starts with.)
    ("%data_guard", "" if config.zel_sanitizers else "prlimit --data=4000000000"),
    ("%data", config.zel_data_dir),
    ("%solve", os.path.join(config.zel_data_dir, "solve")),
    ("%satlib", config.zel_satlib_dir),
    ("%module", config.zel_module),
    ("%zero_seed", "0" * 64),
    ("%track_5", "num_variables=5,clauses_to_variables_permille=4267"),
]
if config.zel_sanitizers:
    config.available_features.add("sanitizers")
# qemu-user's own memory needs address space that a tight data limit takes.
if config.zel_emulator:
    config.available_features.add("emulator")
config.environment["PATH"] = config.zel_llvm_bin + ":" + config.environment.get("PATH", "")
