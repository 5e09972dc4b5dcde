# tandrik: build, test, benchmark and demo from a fresh clone.
#   make test    install what is missing, build, run every test
#   make demo    see the node find markers in a synthetic camera stream
#   make         build the package and its tests; after it or make demo,
#                `source build/setup.bash` to rosrun or roslaunch it
#   make tools   install the ROS tools the docs' commands use (rviz, rosbag...)
#   make bench   detection benchmarks
#   make fuzz    a long fuzz run of the frame path
#   make test-arm  the detection core's tests on arm64 and armhf, under emulation
#   make deb     Debian packages of the node, for this machine and for arm64

BUILD      ?= build
# Installed as Debian installs ROS packages, under /usr, without catkin's
# workspace files: the release build is also the one `make deb` packs.
PACKAGE_LAYOUT := -DCMAKE_INSTALL_PREFIX=/usr -DCATKIN_BUILD_BINARY_PACKAGE=ON
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
# The Python that sees Debian's ROS modules (a pyenv python3 may not).
ROS_PYTHON ?= $(shell for p in python3 /usr/bin/python3; do $$p -c 'import catkin_pkg, rospy' 2>/dev/null && { command -v $$p; exit 0; }; done; echo /usr/bin/python3)

# What to install comes from package.xml, in Debian's names
# (tools/packaging/package_deps.py), beside a compiler and cmake.
PACKAGE_DEPS = $(shell python3 tools/packaging/package_deps.py $(1) 2>/dev/null || /usr/bin/python3 tools/packaging/package_deps.py $(1))
HOST_TOOLS := cmake g++ make
# The demo builds the package and runs it; the tests need the rest.
DEMO_PACKAGES = $(HOST_TOOLS) $(call PACKAGE_DEPS,build run)
DEB_PACKAGES = $(DEMO_PACKAGES) $(call PACKAGE_DEPS,test) $(TEST_TOOLS)

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# Every build compiles through ccache where it is installed (cmake/ccache.cmake,
# which make deps installs for the tests). Set here as well for a ccache that
# the user names as the launcher: paths inside this clone hashed relative to
# the compiler's folder and that folder out of the hash, so that a clone in
# another folder finds this one's objects in the cache (~/.cache/ccache).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
TEST_TOOLS := ccache

.PHONY: all deps demo-deps tools with-tests build node install-space test timed sysroots reference unit-test release-tests test-arm arm-tests arm64-node test-arm-sweep arm-core-build arm64-package deb test-deb sanitize-build sanitize-test fuzz-build fuzz-smoke fuzz bench bench-e2e demo screenshot clean

all: build

# Installs those of the Debian packages $(1) that are missing.
INSTALL_MISSING = \
	missing=$$(for p in $(1); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing >/dev/null; \
	fi

deps:
	@$(call INSTALL_MISSING,$(DEB_PACKAGES))

demo-deps:
	@$(call INSTALL_MISSING,$(DEMO_PACKAGES))

# The tools the docs' commands run beside the node: rosbag, rosservice,
# image_view, image_publisher, rviz (tools/packaging/package_deps.py tools).
tools:
	@$(call INSTALL_MISSING,$(call PACKAGE_DEPS,tools))

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPYTHON_EXECUTABLE=$(ROS_PYTHON) $(PACKAGE_LAYOUT)

# The reference's outcomes, kept across runs and clones by every build's
# differential tests (test/reference/reference_outcomes.h).
REFERENCE_MEMO ?= $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/tandrik/reference/opencv-$(shell dpkg-query -W -f='$${Version}' libopencv-core-dev 2>/dev/null)

# The tests and benchmarks are built only when asked for, as here.
TEST_OPTIONS := -DBUILD_TESTING=ON -DTANDRIK_BENCH=ON -DTANDRIK_REFERENCE_MEMO_DIR=$(REFERENCE_MEMO)
with-tests: deps $(BUILD)/CMakeCache.txt
	@grep -q '^BUILD_TESTING:BOOL=ON' $(BUILD)/CMakeCache.txt && grep -q '^TANDRIK_BENCH:BOOL=ON' $(BUILD)/CMakeCache.txt \
	  && grep -qx 'TANDRIK_REFERENCE_MEMO_DIR:PATH=$(REFERENCE_MEMO)' $(BUILD)/CMakeCache.txt \
	  || cmake -S . -B $(BUILD) $(TEST_OPTIONS) >/dev/null

build: with-tests
	cmake --build $(BUILD) -j $(JOBS)
	@$(MAKE) --no-print-directory install-space

# What a user's build builds (catkin_make's default target): the node, the
# tuner, the nodelets and the messages, those for Python too, which the
# demo's report printer imports.
node: demo-deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)
	@$(MAKE) --no-print-directory install-space

# The package installed as catkin_make install would, in $(BUILD)/.install,
# and $(BUILD)/setup.bash, which puts it first on ROS's paths. rosrun never
# looks for programs under a package's own build/ folder, where the devel
# space is; this folder holds the package's share folder, so rosrun and
# roslaunch find one copy of each program, that of lib/tandrik. Hidden,
# since roslaunch looks for launch files in every folder of the source tree
# but those: with the devel space's setup, a second copy of each would
# make it refuse them. pluginlib looks for libraries in each prefix's lib,
# where /usr's installation has them one folder down (lib/MULTIARCH).
INSTALL_SPACE := $(abspath $(BUILD))/.install
install-space:
	@cmake --install $(BUILD) --prefix $(INSTALL_SPACE) >/dev/null
	@touch $(INSTALL_SPACE)/.catkin
	@for library in $(INSTALL_SPACE)/lib/*-linux-*/libtandrik_*.so; do \
	  [ -e "$$library" ] || continue; \
	  ln -sfn $${library#$(INSTALL_SPACE)/lib/} $(INSTALL_SPACE)/lib/$$(basename $$library); done
	@cp tools/packaging/setup.bash $(BUILD)/setup.bash
	@echo "To rosrun or roslaunch the package: source $(patsubst $(CURDIR)/%,%,$(abspath $(BUILD)))/setup.bash"

# The release build records the reference's outcomes as its differential
# tests meet them; the sanitizer and ARM builds compare with that recording.
REFERENCE_OUTCOMES := $(abspath $(BUILD))/reference_outcomes.txt

# Test processes side by side, one a processor (the speed guard alone).
unit-test: reference release-tests

reference: build
	rm -f $(REFERENCE_OUTCOMES)
	cd $(BUILD) && ctest -R '^differential' --output-on-failure -j $(JOBS)

release-tests: build
	cd $(BUILD) && ctest -E '^differential' --output-on-failure -j $(JOBS)

# On ARM processors, under qemu-user (there is no binfmt_misc here: the
# emulator is named). Each architecture is built against a sysroot unpacked
# from Debian's packages of it (tools/arm/make-sysroot); nothing of another
# architecture is installed on this machine, and the run fails if a host
# package went missing.
#   The detection core's tests on arm64 (NEON) and armhf (no vectors), both
#   at once; the differential tests compare with the outcomes the release
#   build recorded, so every processor must give the host's answers.
#   The whole package built for arm64, and its node run beside the host's on
#   one master, answering the same frames alike (test_arm64.py).
ARM_BUILD ?= build-arm
ARM_ARCHES := arm64 armhf
ARM_CORE_PACKAGES := libopencv-imgproc-dev libopencv-imgcodecs-dev libgtest-dev libstdc++-12-dev libc6-dev
# What building the package needs, as package.xml says.
ARM_ROS_PACKAGES = $(call PACKAGE_DEPS,sysroot)
ARM64_PACKAGE := $(ARM_BUILD)/package-arm64
# ends: the colour sweep at the thresholds that take every branch of a
# kernel, each photo at one of its sizes; all: at every threshold, every
# photo at every size (make test-arm-sweep, about ten times longer).
COLOUR_SWEEP ?= ends
HOST_PACKAGES = dpkg-query -W -f='$${Package}:$${Architecture} $${db:Status-Status}\n' | grep ' installed$$' | sort

# Once recorded, taken as it is: the ARM lane reads it while the release
# build's tests run, and must not build there meanwhile.
$(REFERENCE_OUTCOMES): | $(if $(wildcard $(REFERENCE_OUTCOMES)),,build)
	cd $(BUILD) && ctest -R '^differential' --output-on-failure >/dev/null

arm-core-build: deps $(REFERENCE_OUTCOMES)
	@for arch in $(ARM_ARCHES); do \
	  tools/arm/make-sysroot $$arch $(ARM_BUILD)/sysroot-$$arch $(ARM_CORE_PACKAGES) || exit 1; \
	  cmake -S test/arm -B $(ARM_BUILD)/$$arch -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/$$arch.cmake \
	    -DTANDRIK_SYSROOT=$(abspath $(ARM_BUILD))/sysroot-$$arch -DTANDRIK_RECORDED_REFERENCE=$(REFERENCE_OUTCOMES) \
	    -DTANDRIK_REFERENCE_MEMO_DIR=$(REFERENCE_MEMO) -DTANDRIK_COLOUR_SWEEP=$(COLOUR_SWEEP) $(TEST_BUILD_FLAGS) >/dev/null || exit 1; \
	  cmake --build $(ARM_BUILD)/$$arch -j $(JOBS) || exit 1; \
	done

arm64-package: deps
	tools/arm/make-sysroot arm64 $(ARM_BUILD)/sysroot-ros-arm64 $(ARM_ROS_PACKAGES)
	cmake -S . -B $(ARM64_PACKAGE) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/arm64.cmake \
	  -DTANDRIK_SYSROOT=$(abspath $(ARM_BUILD))/sysroot-ros-arm64 -DBUILD_TESTING=OFF \
	  -DPYTHON_EXECUTABLE=$(ROS_PYTHON) $(PACKAGE_LAYOUT) >/dev/null
	cmake --build $(ARM64_PACKAGE) -j $(JOBS)

test-arm: arm-tests arm64-node

# The builds and the emulated tests, which need no pace: make test runs them
# at the lowest priority beside the host's tests.
arm-tests: deps
	@mkdir -p $(ARM_BUILD)
	@$(HOST_PACKAGES) > $(ARM_BUILD)/host-packages.before
	@$(MAKE) --no-print-directory arm-core-build
	@echo "Running the detection tests on $(ARM_ARCHES) under qemu-user ..."
	@for arch in $(ARM_ARCHES); do \
	  (cd $(ARM_BUILD)/$$arch && ctest -V --timeout 3600 > ctest.log 2>&1; echo $$? > ctest.status) & \
	done; \
	$(MAKE) --no-print-directory arm64-package > $(ARM_BUILD)/package-arm64.log 2>&1; echo $$? > $(ARM_BUILD)/package-arm64.status; \
	wait
	@status=0; for arch in $(ARM_ARCHES); do \
	  log=$(ARM_BUILD)/$$arch/ctest.log; \
	  echo "== $$arch: the detection core's tests"; \
	  grep -h -o 'Row kernels proved.*' $$log; \
	  grep -h -o '[0-9]* reference outcomes were not in the recording.*' $$log | sed 's/^/reference run here: /'; \
	  if [ "$$(cat $(ARM_BUILD)/$$arch/ctest.status)" != 0 ]; then \
	    grep -h -E '(Failure|FAILED|Expected|Which is|Value of|actual|error)' $$log | head -60; status=1; \
	  fi; \
	  grep -h -E '^[0-9]+% tests passed' $$log; \
	done; \
	if [ "$$(cat $(ARM_BUILD)/package-arm64.status)" != 0 ]; then tail -40 $(ARM_BUILD)/package-arm64.log; exit 1; fi; \
	exit $$status

arm64-node:
	@echo "== arm64: the package's node beside the host's"
	@file -b $(ARM64_PACKAGE)/devel/lib/tandrik/tandrik | cut -d, -f1-2
	TANDRIK_ARM64_NODE=$(abspath $(ARM64_PACKAGE))/devel/lib/tandrik/tandrik \
	TANDRIK_NODE=$(abspath $(BUILD))/devel/lib/tandrik/tandrik TANDRIK_BUILD_DIR=$(abspath $(BUILD)) \
	  $(ROS_PYTHON) -m pytest -q -p no:cacheprovider test/integration/test_arm64.py
	@$(HOST_PACKAGES) > $(ARM_BUILD)/host-packages.after
	@lost=$$(comm -23 $(ARM_BUILD)/host-packages.before $(ARM_BUILD)/host-packages.after); \
	if [ -n "$$lost" ]; then echo "Host packages removed during the ARM tests:" $$lost; exit 1; fi; \
	echo "Host packages: all still installed."

test-arm-sweep:
	$(MAKE) test-arm COLOUR_SWEEP=all

# Debian packages of the node for this machine and for arm64 (CPack's DEB
# generator), in $(BUILD)/packages; then the host's unpacked into a fresh
# folder runs the node, the nodelet and a launch file from there alone.
PACKAGES := $(abspath $(BUILD))/packages
deb: build arm64-package
	cd $(BUILD) && cpack -B $(PACKAGES) >/dev/null
	cd $(ARM64_PACKAGE) && cpack -B $(PACKAGES) >/dev/null
	@# Its staging copy would be a second package in the tree, where ROS
	@# looks for the package's launch files.
	rm -rf $(PACKAGES)/_CPack_Packages
	@ls $(PACKAGES)/*.deb

test-deb: deb
	TANDRIK_DEB=$$(ls $(PACKAGES)/tandrik_*_$$(dpkg --print-architecture).deb) \
	TANDRIK_DEB_ARM64=$$(ls $(PACKAGES)/tandrik_*_arm64.deb) \
	TANDRIK_NODE=$(abspath $(BUILD))/devel/lib/tandrik/tandrik TANDRIK_BUILD_DIR=$(abspath $(BUILD)) \
	  $(ROS_PYTHON) -m pytest -q -p no:cacheprovider test/integration/test_package.py

# The builds only tests run (sanitizers, fuzzing, the ARM test builds):
# RelWithDebInfo's code with line tables alone for debug information, which
# is all a sanitizer's or a debugger's stack trace shows (file and line of
# each frame), and about a fifth less compiling than -g's full information.
TEST_BUILD_FLAGS := -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"

$(ASAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTANDRIK_SANITIZE=ON -DPYTHON_EXECUTABLE=$(ROS_PYTHON) \
	  -DBUILD_TESTING=ON

# It compares with the reference outcomes that the release build records.
sanitize-build: deps $(REFERENCE_OUTCOMES) $(ASAN_BUILD)/CMakeCache.txt
	cmake -S . -B $(ASAN_BUILD) -DTANDRIK_RECORDED_REFERENCE=$(REFERENCE_OUTCOMES) \
	  -DTANDRIK_REFERENCE_MEMO_DIR=$(REFERENCE_MEMO) $(TEST_BUILD_FLAGS) >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)

sanitize-test: sanitize-build
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# The frame path under libFuzzer with ASan and UBSan: a short run in every
# test, a long one on demand (FUZZ_SECONDS).
FUZZ_SECONDS ?= 1800
$(FUZZ_BUILD)/CMakeCache.txt:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DTANDRIK_FUZZ=ON -DBUILD_TESTING=OFF -DPYTHON_EXECUTABLE=$(ROS_PYTHON) $(TEST_BUILD_FLAGS)

fuzz-build: deps $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_frame

fuzz-smoke: fuzz-build
	fuzz/run_fuzz.sh $(FUZZ_BUILD) 60

fuzz: fuzz-build
	fuzz/run_fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# make timed STEP=TARGET: make TARGET, then the seconds it took and the
# processor seconds its processes used (the shell's `times` of its
# children, written to a file: a builtin in a pipe or $(...) would run in a
# subshell of its own), on a line of its own and in $(STEP_TIMES) for make
# test's table.
STEP_TIMES = $(BUILD)/make-test-steps.txt
TIMED = $(MAKE) --no-print-directory timed STEP=
CHILDREN_CPU_SECONDS = times > $(1); cpu=$$(awk 'NR == 2 { for (i = 1; i <= 2; i++) { split($$i, t, "m"); sum += t[1] * 60 + t[2] } printf "%d", sum }' $(1)); rm -f $(1)
timed:
	@started=$$(date +%s); $(MAKE) --no-print-directory $(STEP); status=$$?; \
	mkdir -p $(dir $(STEP_TIMES)); $(call CHILDREN_CPU_SECONDS,$(STEP_TIMES).$(STEP)); \
	line=$$(printf '%-16s %5d s %6d s CPU%s' $(STEP) $$(($$(date +%s) - started)) $$cpu "$$([ $$status = 0 ] || echo ', failed')"); \
	echo "== step $$line"; echo "$$line" >> $(STEP_TIMES); \
	exit $$status

# Two lanes after the release build and its differential tests:
#   the host's tests, timed as a robot's node is, at the usual priority:
#   the release build's tests, then, once the sanitizer build is made, its
#   tests;
#   beside them, at the lowest priority, what needs no pace: the sanitizer
#   build (made while the release build's tests wait on their graphs, so
#   that its tests follow theirs at once), the fuzz run, then the ARM builds
#   and their emulated tests, which take what the host's tests leave of the
#   processors.
# The ARM sysroots are Debian's packages downloaded and unpacked, mostly a
# wait on the network: made from the start at the lowest priority (once
# made, they are kept outside the clone, and this takes seconds). Then the
# arm64 node beside the host's, and the Debian packages.
SYSROOTS_STATUS = $(ARM_BUILD)/sysroots.status
SANITIZE_BUILD_STATUS = $(ARM_BUILD)/sanitize-build.status
test:
	@mkdir -p $(ARM_BUILD) $(dir $(STEP_TIMES)); rm -f $(STEP_TIMES) $(SYSROOTS_STATUS) $(SANITIZE_BUILD_STATUS); \
	started=$$(date +%s); \
	$(TIMED)deps || exit 1; \
	(nice -n 19 $(TIMED)sysroots > $(ARM_BUILD)/sysroots.log 2>&1; echo $$? > $(SYSROOTS_STATUS).new; \
	 mv $(SYSROOTS_STATUS).new $(SYSROOTS_STATUS)) & \
	$(TIMED)build && $(TIMED)reference; status=$$?; \
	if [ $$status = 0 ]; then \
	  (nice -n 19 sh -c '$(TIMED)sanitize-build; echo $$? > $(SANITIZE_BUILD_STATUS).new; \
	    mv $(SANITIZE_BUILD_STATUS).new $(SANITIZE_BUILD_STATUS); \
	    $(TIMED)fuzz-build && $(TIMED)fuzz-smoke && \
	    while [ ! -e $(SYSROOTS_STATUS) ]; do sleep 2; done && [ "$$(cat $(SYSROOTS_STATUS))" = 0 ] && \
	    $(TIMED)arm-tests' > $(ARM_BUILD)/lane.log 2>&1; echo $$? > $(ARM_BUILD)/lane.status) & \
	  $(TIMED)release-tests; status=$$?; \
	  while [ ! -e $(SANITIZE_BUILD_STATUS) ]; do sleep 2; done; \
	  [ "$$(cat $(SANITIZE_BUILD_STATUS))" = 0 ] || status=1; \
	  [ $$status = 0 ] && $(TIMED)sanitize-test; status=$$?; \
	  wait; cat $(ARM_BUILD)/lane.log; \
	  [ "$$(cat $(ARM_BUILD)/lane.status)" = 0 ] || status=1; \
	  if [ "$$(cat $(SYSROOTS_STATUS))" != 0 ]; then tail -30 $(ARM_BUILD)/sysroots.log; status=1; fi; \
	  [ $$status = 0 ] && $(TIMED)arm64-node && $(TIMED)test-deb; status=$$?; \
	else wait; fi; \
	echo "== make test: each step's time and processor time (sysroots from deps on; sanitize-build, fuzz and ARM beside the host's tests)"; \
	cat $(STEP_TIMES); $(call CHILDREN_CPU_SECONDS,$(STEP_TIMES).total); \
	printf '%-16s %5d s %6d s CPU\n' total $$(($$(date +%s) - started)) $$cpu; \
	exit $$status

# Every sysroot the ARM builds use (each made again only when its packages,
# or Debian's versions of them, change).
sysroots: deps
	@for arch in $(ARM_ARCHES); do \
	  tools/arm/make-sysroot $$arch $(ARM_BUILD)/sysroot-$$arch $(ARM_CORE_PACKAGES) || exit 1; \
	done
	tools/arm/make-sysroot arm64 $(ARM_BUILD)/sysroot-ros-arm64 $(ARM_ROS_PACKAGES)

# Detection per frame against the reference and one cvtColor, on photos, a
# textured scene and dark noisy frames at 1280x960 and 640x480.
bench: build
	$(BUILD)/devel/lib/tandrik/tandrik_bench --benchmark_min_time=0.3 \
	  --benchmark_out=$(BUILD)/bench.json --benchmark_out_format=json $(BENCH_ARGS)
	$(ROS_PYTHON) bench/summarize.py $(BUILD)/bench.json | tee $(BUILD)/bench.md

# The node on a 30 fps 1280x960 stream for a minute, beside the opencv_apps chain.
E2E_SECONDS ?= 60
bench-e2e: with-tests
	cmake --build $(BUILD) -j $(JOBS) --target tandrik tandrik_nodelet tandrik_still_camera tandrik_do_nothing_subscriber tandrik_tuner
	$(ROS_PYTHON) bench/e2e.py --node $(BUILD)/devel/lib/tandrik/tandrik --seconds $(E2E_SECONDS) $(E2E_ARGS)

# The node, a camera stand-in's floor scene, a report printer (pixels, metres
# and the heading) and the tuner, until Ctrl-C. DEMO_ARGS passes options to
# the stand-in (--images, --video, --device: its other frames, without the floor).
# SCENE=colours plays the stand-in's colour scene instead, found by the colour
# classes of config/colours.yaml, each frame's blobs printed; SCENE=robots its
# arena, six robots placed, named and tracked by config/robots.yaml, a line a
# robot printed; SCENE=synthetic its synthetic scene, in pixels.
DEMO_TUNER_PORT ?= 8080
SCENE ?= floor
DEMO_SCENE_floor = --floor
DEMO_SCENE_colours = --colours
DEMO_SCENE_robots = --robots
DEMO_SCENE_synthetic =
ifneq ($(filter demo,$(MAKECMDGOALS)),)
ifeq ($(filter $(SCENE),floor colours robots synthetic),)
$(error SCENE is floor, colours, robots or synthetic, not "$(SCENE)")
endif
endif
demo: node
	@$(ROS_PYTHON) tools/demo/demo.py --node $(BUILD)/devel/lib/tandrik/tandrik $(DEMO_SCENE_$(SCENE)) \
	  --tuner $(BUILD)/devel/lib/tandrik/tandrik_tuner --tuner-port $(DEMO_TUNER_PORT) --log-dir $(BUILD)/demo $(DEMO_ARGS)

# The README's pictures: the annotated window, rviz showing the markers on
# the floor, and the tuner's page, from the demo's pieces on Xvfb and in
# headless Chromium.
DOC_PACKAGES = $(DEB_PACKAGES) $(call PACKAGE_DEPS,doc)
screenshot: node
	@$(call INSTALL_MISSING,$(DOC_PACKAGES))
	$(ROS_PYTHON) tools/screenshots/screenshot.py $(BUILD)/devel/lib/tandrik/tandrik docs/image_window.png
	$(ROS_PYTHON) tools/screenshots/rviz_screenshot.py $(BUILD) docs/rviz.png
	$(ROS_PYTHON) tools/screenshots/tuner_screenshot.py $(BUILD) docs/tuner.png
	$(ROS_PYTHON) tools/screenshots/graph_picture.py $(BUILD) docs/graph.svg
	$(ROS_PYTHON) tools/demo/sample_image.py config/markers.png

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(ARM_BUILD)
