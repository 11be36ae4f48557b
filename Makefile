# The two commands of the README are `make run` and `make test`; both set up what is missing first.
BUILD_DIR ?= build
PREFIX ?= /usr/local
PORT ?= 8080
JOBS ?= $(shell nproc)
PDF ?=

.PHONY: all setup build run test lint bench install clean

all: build

setup:
	scripts/setup

build: setup
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Without a display the desktop program cannot open its window: serve the web build instead.
# The file's path reaches the program through the environment exactly as given:
# make would split it at spaces and the shell would read its quotes and dollars.
run: export VELNOR_RUN_PDF := $(value PDF)
run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
		if [ -n "$$VELNOR_RUN_PDF" ]; then \
			exec $(BUILD_DIR)/velnor-pdf "$$(realpath -m -s -- "$$VELNOR_RUN_PDF")"; \
		fi; \
		exec $(BUILD_DIR)/velnor-pdf; \
	else \
		echo "No display found: serving the web build on http://127.0.0.1:$(PORT)/ (Ctrl+C stops it)"; \
		exec $(BUILD_DIR)/velnor-pdf --serve $(PORT); \
	fi

test: build
	node scripts/run-tests.mjs

bench: build
	bench/run

install: build
	cmake --install $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
	rm -rf $(WIN_BUILD_DIR)

# The Windows OS layer and the portable core with their tests, cross-built with
# MinGW-w64 into their own folder; `make test` runs them under wine.
WIN_BUILD_DIR ?= build-win
.PHONY: win
win: setup
	cmake -S host/win -B $(WIN_BUILD_DIR) --toolchain $(CURDIR)/cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build $(WIN_BUILD_DIR) -j $(JOBS)

# The Debian package, left in $(BUILD_DIR) as velnor-pdf_<version>_<arch>.deb.
.PHONY: package
package: build
	cmake --build $(BUILD_DIR) --target package

# libFuzzer targets of the core, built with clang in build-fuzz/ and run for
# FUZZ_SECONDS each (make test runs them too when clang is installed).
.PHONY: fuzz
fuzz: setup
	scripts/fuzz
