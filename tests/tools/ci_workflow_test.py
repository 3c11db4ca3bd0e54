#!/usr/bin/env python3
"""The hosted-runner workflow (.github/workflows/ci.yml) parses, names only paths the build makes, and
its Windows job runs exactly the test executables that ctest runs here, as ctest runs them.

    ci_workflow_test.py SOURCE_DIR BUILD_DIR CTEST_COMMAND

Nothing here can run the workflow itself; this compares it with the configured build and its tests.
"""
import fnmatch
import json
import os
import shutil
import subprocess
import sys
import tempfile

import yaml


def fail(problems):
    for problem in problems:
        print("ci.yml: " + problem)
    sys.exit(1)


def steps_using(job, action):
    return [step for step in job.get("steps", [])
            if str(step.get("uses", "")).startswith(action + "@")]


def artifact_paths(step):
    """The include lines of an upload step's path, and its exclude patterns without their '!'."""
    lines = [line.strip() for line in str(step["with"]["path"]).splitlines() if line.strip()]
    included = [line for line in lines if not line.startswith("!")]
    return included, [line[1:] for line in lines if line.startswith("!")]


def in_build(source_dir, build_dir, path):
    """A workflow path below build/ is looked for in the build tree under test, any other in the source."""
    path = path.rstrip("/")
    if path == "build" or path.startswith("build/"):
        return os.path.join(build_dir, path[len("build"):].lstrip("/"))
    return os.path.join(source_dir, path)


def registered_tests(build_dir, ctest):
    """The registrations, read by a ctest run on a copy of the build's test files: run in the build
    itself, it would write its own Testing/Temporary/LastTest.log over the log of the run this test is
    part of."""
    with tempfile.TemporaryDirectory() as copy:
        for folder, _, files in os.walk(build_dir):
            if "CTestTestfile.cmake" in files:
                target = os.path.join(copy, os.path.relpath(folder, build_dir))
                os.makedirs(target, exist_ok=True)
                shutil.copy(os.path.join(folder, "CTestTestfile.cmake"), target)
        shown = subprocess.run([ctest, "--show-only=json-v1"], cwd=copy, check=True,
                               capture_output=True, text=True)
    return json.loads(shown.stdout)["tests"]


def main():
    source_dir, build_dir, ctest = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]
    with open(os.path.join(source_dir, ".github", "workflows", "ci.yml"), encoding="utf-8") as f:
        workflow = yaml.safe_load(f)
    problems = []

    # YAML 1.1 reads the bare key `on` as true.
    if not (workflow.get("on") or workflow.get(True)):
        problems.append("no trigger (on:)")
    jobs = workflow.get("jobs") or {}
    if sorted(jobs) != ["windows", "wine"]:
        fail(problems + ["jobs are %s, expected wine and windows" % sorted(jobs)])
    wine, windows = jobs["wine"], jobs["windows"]

    # The Linux job: Debian 12, the developer's test command.
    container = wine.get("container")
    image = container.get("image") if isinstance(container, dict) else container
    if image != "debian:12":
        problems.append("the wine job runs in %r, not debian:12" % image)
    # tools/with-wine.sh switches address randomisation off with the personality call, which Docker's
    # default seccomp profile refuses.
    options = str(container.get("options", "")) if isinstance(container, dict) else ""
    if "seccomp=unconfined" not in options:
        problems.append("the wine job's container keeps Docker's seccomp profile (options %r), which "
                        "refuses the personality call of tools/with-wine.sh" % options)
    runs = [str(step.get("run", "")).strip() for step in wine.get("steps", [])]
    if "./tools/test.sh" not in runs:
        problems.append("the wine job does not run ./tools/test.sh")
    for run in runs:
        for word in run.split():
            if word.startswith("./tools/") and not os.path.isfile(os.path.join(source_dir, word[2:])):
                problems.append("the wine job runs %s, which does not exist" % word)

    # The hand-over: one artefact, uploaded from the build tree, downloaded where the tests then run.
    uploads = {step["with"]["name"]: step for step in steps_using(wine, "actions/upload-artifact")}
    downloads = steps_using(windows, "actions/download-artifact")
    if windows.get("runs-on") != "windows-latest":
        problems.append("the windows job runs on %r" % windows.get("runs-on"))
    needs = windows.get("needs", [])
    if "wine" not in ([needs] if isinstance(needs, str) else needs):
        problems.append("the windows job does not wait for the wine job")
    if len(downloads) != 1 or downloads[0]["with"].get("name") not in uploads:
        fail(problems + ["the windows job downloads no artefact that the wine job uploads"])
    download = downloads[0]["with"]
    upload = uploads[download["name"]]
    included, excluded = artifact_paths(upload)
    if len(included) != 1 or included[0].rstrip("/") != str(download["path"]).rstrip("/"):
        problems.append("the artefact is uploaded from %s but downloaded to %s"
                        % (included, download["path"]))
    for step in uploads.values():
        for path in artifact_paths(step)[0]:
            local = in_build(source_dir, build_dir, path)
            # ctest's own log is written under another name during the run and renamed as it ends:
            # while this test runs, only its folder is there (and on a first run, not yet the file).
            if path.startswith("build/Testing/Temporary/"):
                local = os.path.dirname(local)
            if not os.path.exists(local):
                problems.append("uploaded path %s does not exist after a build and test run" % path)
    bin_dir = in_build(source_dir, build_dir, included[0])
    if not os.path.isdir(bin_dir):
        fail(problems)
    shipped = sorted(name for name in os.listdir(bin_dir)
                     if not any(fnmatch.fnmatch(name, p.split("/")[-1]) for p in excluded))

    # The Windows job's run: the pattern, arguments, folder and time limit that the step names.
    run_steps = [step for step in windows.get("steps", []) if "QC_TEST_PATTERN" in (step.get("env") or {})]
    if len(run_steps) != 1:
        fail(problems + ["no single windows step names QC_TEST_PATTERN"])
    run_step = run_steps[0]
    pattern = run_step["env"]["QC_TEST_PATTERN"]
    arguments = str(run_step["env"]["QC_TEST_ARGUMENTS"]).split()
    timeout = int(run_step["env"]["QC_TEST_TIMEOUT_SECONDS"])
    for name in ("QC_TEST_PATTERN", "QC_TEST_ARGUMENTS", "QC_TEST_TIMEOUT_SECONDS"):
        if "$env:" + name not in run_step["run"]:
            problems.append("the windows run step does not use %s" % name)
    if str(run_step.get("working-directory", "")).rstrip("/") != str(download["path"]).rstrip("/"):
        problems.append("the tests run in %s, not where the artefact lands"
                        % run_step.get("working-directory"))
    with open(os.path.join(source_dir, "CMakePresets.json"), encoding="utf-8") as f:
        presets = {p["name"]: p for p in json.load(f)["testPresets"]}
    preset_timeout = presets["mingw-cross"].get("execution", {}).get("timeout")
    if timeout != preset_timeout:
        problems.append("the windows time limit is %s s, the test preset's %s s"
                        % (timeout, preset_timeout))

    # Against the registrations: every test ctest starts through the emulator is a file of the artefact
    # that the pattern finds, started with the same arguments, folder and environment; the pattern finds
    # nothing else. An executable registered as several ctest tests runs one filter each (its test
    # suites) and one catch-all that excludes exactly what the others name, so that together they run
    # what the windows job runs in one go.
    windows_tests = []
    filters = {}
    for test in registered_tests(build_dir, ctest):
        command = test.get("command") or []
        if not command or os.path.basename(command[0]) != "wine-emulator.sh":
            continue
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        exe = command[1]
        name = test["name"]
        windows_tests.append(os.path.basename(exe))
        if os.path.dirname(os.path.abspath(exe)) != os.path.abspath(bin_dir):
            problems.append("%s runs %s, outside the artefact's folder" % (name, exe))
        if not fnmatch.fnmatch(os.path.basename(exe), pattern):
            problems.append("%s runs %s, which %s does not find" % (name, os.path.basename(exe), pattern))
        given = command[2:]
        shard = [a for a in given if a.startswith("--gtest_filter=")]
        if [a for a in given if not a.startswith("--gtest_filter=")] != arguments or len(shard) > 1:
            problems.append("%s is registered with %s, the windows job passes %s"
                            % (name, given, arguments))
        filters.setdefault(os.path.basename(exe), []).append((name, shard[0][len("--gtest_filter="):]
                                                              if shard else None))
        if os.path.abspath(str(properties.get("WORKING_DIRECTORY", ""))) != os.path.abspath(bin_dir):
            problems.append("%s runs in %s, the windows job in the artefact's folder"
                            % (name, properties.get("WORKING_DIRECTORY")))
        for unmatched in ("ENVIRONMENT", "ENVIRONMENT_MODIFICATION", "TIMEOUT", "WILL_FAIL",
                          "PASS_REGULAR_EXPRESSION", "FAIL_REGULAR_EXPRESSION", "SKIP_RETURN_CODE"):
            if unmatched in properties:
                problems.append("%s sets %s, which the windows job does not repeat" % (name, unmatched))
    for exe, registrations in sorted(filters.items()):
        if len(registrations) == 1 and registrations[0][1] is None:
            continue
        unfiltered = [name for name, given in registrations if given is None]
        rest = [(name, given) for name, given in registrations if given is not None and given.startswith("-")]
        named = set()
        for name, given in registrations:
            if given is not None and not given.startswith("-"):
                named.update(given.split(":"))
        if unfiltered or len(rest) != 1 or "-" in rest[0][1][1:]:
            problems.append("%s is registered as %s: every registration but one catch-all (a single "
                            "negative filter) must name its suites" % (exe, registrations))
        elif set(rest[0][1][1:].split(":")) != named:
            problems.append("%s: the catch-all %s excludes %s, the other registrations run %s"
                            % (exe, rest[0][0], sorted(set(rest[0][1][1:].split(":"))), sorted(named)))
    windows_tests = sorted(set(windows_tests))
    found = sorted(name for name in shipped if fnmatch.fnmatch(name, pattern))
    if not windows_tests:
        problems.append("ctest starts no test through the emulator")
    for extra in sorted(set(found) - set(windows_tests)):
        problems.append("%s matches %s but is no ctest test (a stale file in the build?)" % (extra, pattern))
    for missing in sorted(set(windows_tests) - set(shipped)):
        problems.append("%s is not in the artefact" % missing)

    if problems:
        fail(problems)
    print("ci.yml: %d test executables, arguments %s, %d s each; %d files handed over" %
          (len(windows_tests), arguments, timeout, len(shipped)))


if __name__ == "__main__":
    main()
