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
# some 400, and stopped at the end whether the tests pass or not.
check-windows: windows
	@set -u; \
	wine=$$(sed -n 's/^TARQUEL_WINE:FILEPATH=//p' $(WINDOWS_BUILD)/CMakeCache.txt); \
	wineserver=$$(dirname "$$wine")/wineserver; \
	[ -x "$$wineserver" ] || wineserver=wineserver; \
	export WINEPREFIX=$(WINE_PREFIX) WINEDEBUG=-all; \
	mkdir -p "$$WINEPREFIX"; \
	if [ ! -f "$$WINEPREFIX/system.reg" ]; then \
	  echo "Making the Wine prefix $$WINEPREFIX"; \
	  WINEDLLOVERRIDES="mscoree,mshtml=" "$$wine" wineboot --init || exit 1; \
	fi; \
	"$$wineserver" -p; \
	ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -j $$(nproc); status=$$?; \
	"$$wineserver" -k; \
	exit $$status

clean:
	rm -rf $(BUILD)
