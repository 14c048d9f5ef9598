# The two commands of the README, and the install targets beside them. Each
# installs what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
RELAYD_BUILD ?= build-relayd

CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr >/dev/null

.PHONY: run test deps build package windows install-relayd

deps:
	@scripts/install-deps.sh

# The build folder is also what `make package` packs, and Debian packages
# live under /usr; nothing is ever installed from it directly.
build: deps
	@$(CONFIGURE)
	@cmake --build $(BUILD) -j$(JOBS)

run: build
	@scripts/run.sh $(BUILD)

test: build
	@scripts/test-all.sh $(BUILD)

# lumrik and lumrik-relayd .deb packages (and their -dbgsym) in dist/.
package: build
	@scripts/package.sh $(BUILD) dist

# The Windows program and its installer, cross-built with mingw-w64:
# $(BUILD)/windows/lumrik.exe and dist/lumrik-VERSION-setup.exe.
windows: deps
	@$(CONFIGURE)
	@cmake --build $(BUILD) -j$(JOBS) --target lumrik_windows
	@mkdir -p dist && rm -f dist/lumrik-*-setup.exe
	@cp $(BUILD)/windows/lumrik-*-setup.exe dist/
	@ls $(BUILD)/windows/lumrik.exe dist/lumrik-*-setup.exe

# relayd alone on a server, without the app's dependencies: builds it and
# installs it, its systemd unit, its manual page and its defaults file under
# /usr/local (an edited defaults file is kept).
install-relayd:
	@scripts/install-deps.sh --relayd
	@cmake -S . -B $(RELAYD_BUILD) -DLUMRIK_SHELL=OFF -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(RELAYD_BUILD) -j$(JOBS) --target relayd relayd_man
	@cmake --install $(RELAYD_BUILD) --component relayd --strip
