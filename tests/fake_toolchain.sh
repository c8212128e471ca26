# Sourced by the program's Wine runs: a toolchain folder beside a copy of the program that holds
# every file the program checks for, with the stand-in compiler as its clang++.
# make_fake_toolchain FOLDER STANDIN_EXE
make_fake_toolchain() {
  local tc=$1 f
  for f in bin/clang-14.exe bin/ld.lld.exe bin/libLLVM-14.dll bin/libclang-cpp.dll bin/libc++.dll \
    bin/libunwind.dll bin/x86_64-w64-windows-gnu.cfg bin/mingw32-common.cfg include/c++/v1/atomic \
    include/stdlib.h lib/clang/14/include/stddef.h \
    lib/clang/14/lib/windows/libclang_rt.builtins-x86_64.a x86_64-w64-mingw32/lib/dllcrt2.o \
    x86_64-w64-mingw32/lib/libc++.a x86_64-w64-mingw32/lib/libmsvcrt.a; do
    mkdir -p "$(dirname "$tc/$f")" && : >"$tc/$f"
  done
  cp "$2" "$tc/bin/clang++.exe"
}
