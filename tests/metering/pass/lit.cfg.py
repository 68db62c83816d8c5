# Tests of the metering pass: IR and C++ inputs run through the plugin (in
# opt, or in clang for the target of the build), checked with FileCheck.
import lit.formats

config.name = "metering-pass"
config.test_format = lit.formats.ShTest(execute_external=True)
config.suffixes = [".ll", ".cpp"]
config.excludes = ["lit.cfg.py", "lit.site.cfg.py"]
config.test_source_root = config.zel_source_dir
config.test_exec_root = config.zel_exec_dir

plugin = config.zel_plugin
target = f"{config.zel_clang} --target={config.zel_triple}"
config.substitutions += [
    # The runtime, never instrumented, for inputs that are built and run.
    ("%metering_runtime",
     f"{target} -std=c++20 -O2 -c -I{config.zel_repo_root} -I{config.zel_repo_root}/include "
     f"-DZEL_RUNTIME_SIGNATURE_START=0u {config.zel_repo_root}/metering/runtime.cpp"),
    ("%link", f"{target} -fuse-ld=lld"),
    ("%run", config.zel_run),
    ("%opt", f"{config.zel_opt} -load-pass-plugin={plugin}"),
    ("%clang_unmetered", target),
    ("%clang_metered",
     f"{target} -fplugin={plugin} -fpass-plugin={plugin}"),
    ("%arch", config.zel_arch),
]
config.environment["PATH"] = config.zel_llvm_bin + ":" + config.environment.get("PATH", "")
