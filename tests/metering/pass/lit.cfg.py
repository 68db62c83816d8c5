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
config.substitutions += [
    ("%opt", f"{config.zel_opt} -load-pass-plugin={plugin}"),
    ("%clang_metered",
     f"{config.zel_clang} --target={config.zel_triple} -fplugin={plugin} -fpass-plugin={plugin}"),
    ("%arch", config.zel_arch),
]
config.environment["PATH"] = config.zel_llvm_bin + ":" + config.environment.get("PATH", "")
