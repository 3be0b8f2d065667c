# Convenience targets; the build itself is CMake with Ninja.
BUILD ?= build

# The Windows build, cross-built with MinGW-w64 (tarquel.exe and the test binary). Its tests
# run under Wine in a prefix of its own inside the build folder, made on the first run.
WINDOWS_BUILD ?= build-windows
WINDOWS_TOOLCHAIN = $(CURDIR)/cmake/x86_64-w64-mingw32.cmake
WINE_PREFIX = $(abspath $(WINDOWS_BUILD))/wineprefix

.PHONY: all check clean windows check-windows

all:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS)
	cmake --build $(BUILD)

check: all
	ctest --test-dir $(BUILD) --output-on-failure -j $$(nproc)

windows:
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(WINDOWS_TOOLCHAIN) $(CMAKE_ARGS)
	cmake --build $(WINDOWS_BUILD) --target tarquel tarquel_tests

# The unit tests under Wine, through ctest: Wine as the build found it, headless and quiet; a
# wineserver kept up for the run, so that each start of a program costs some 30 ms instead of
# some 400, and stopped at the end whether the tests pass or not. Wine starts its services
# (services.exe, winedevice.exe, rpcss.exe, ...) with the first program and they keep the
# descriptors that program had for as long as the server lives: they are started here on
# /dev/null, else one would hold a test's output pipe open and ctest would wait for it to end.
check-windows: windows
	@set -u; \
	wine=$$(sed -n 's/^TARQUEL_WINE:FILEPATH=//p' $(WINDOWS_BUILD)/CMakeCache.txt); \
	wineserver=$$(dirname "$$wine")/wineserver; \
	[ -x "$$wineserver" ] || wineserver=wineserver; \
	export WINEPREFIX=$(WINE_PREFIX) WINEDEBUG=-all; \
	mkdir -p "$$WINEPREFIX"; \
	"$$wineserver" -k 2>/dev/null; "$$wineserver" -w; \
	if [ ! -f "$$WINEPREFIX/system.reg" ]; then \
	  echo "Making the Wine prefix $$WINEPREFIX"; \
	  WINEDLLOVERRIDES="mscoree,mshtml=" "$$wine" wineboot --init </dev/null >/dev/null 2>&1 || exit 1; \
	  "$$wineserver" -w; \
	fi; \
	"$$wineserver" -p || exit 1; \
	"$$wine" wineboot </dev/null >/dev/null 2>&1; \
	ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -j $$(nproc); status=$$?; \
	"$$wineserver" -k; "$$wineserver" -w; \
	exit $$status

clean:
	rm -rf $(BUILD)
