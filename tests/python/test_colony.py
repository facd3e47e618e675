"""kolonia.Colony against kolonia-batch: the same commands give the same colony, files and charts;
its arrays, tables, errors and interrupts."""
import gc
import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import kolonia
from conftest import BATCH, SANITIZED, interpreter_free_during

# Sessions as script lines; each is run by kolonia-batch and, line by line, on a Colony.
SESSIONS = {
    "births, ages and both removals": ["birth 2", "random-age", "tick 60", "war", "tick 5", "children", "tick 3"],
    "a save and a load between ticks": ["birth", "random-age", "tick 30", "save kept.txt", "tick 10",
                                        "load kept.txt", "tick 5"],
    "ticks of an empty colony first": ["tick 3", "birth", "tick 2", "random-age", "tick 1"],
    "a chart after a load": ["birth 3", "random-age", "tick 20", "save kept.txt", "load kept.txt", "tick 15"],
}
ENDING = ["year", "men", "women", "total", "save end.txt", "picture end.png", "pyramid end.svg",
          "chart end.svg", "pyramid end.png"]
ENDING_FILES = ["end.txt", "end.png", "end.svg"]


def apply(colony, line):
    """One script line as the module's call; the counts it prints, as the tool prints them."""
    word, *argument = line.split()
    argument = argument[0] if argument else None
    counts = {"men": lambda: colony.men, "women": lambda: colony.women, "total": lambda: colony.total,
              "year": lambda: colony.year}
    if word in counts:
        value = counts[word]()
        return [str(int(value)) if word == "year" and value == int(value) else str(value)]
    calls = {
        "birth": lambda: colony.birth(int(argument or 1)),
        "tick": lambda: colony.tick(int(argument or 1)),
        "random-age": colony.random_age, "war": colony.war, "children": colony.children,
        "save": lambda: colony.save(argument), "load": lambda: colony.load(argument),
        "picture": lambda: colony.picture(argument), "pyramid": lambda: colony.pyramid(argument),
        "chart": lambda: colony.chart(argument),
    }
    calls[word]()
    return []


@pytest.mark.parametrize("seed", [None, 123456789])
@pytest.mark.parametrize("name", SESSIONS)
def test_a_session_gives_what_the_tool_gives(batch, scratch, name, seed):
    lines = SESSIONS[name] + ENDING
    (scratch / "tool").mkdir()
    (scratch / "module").mkdir()
    os.chdir(scratch / "tool")
    options = [] if seed is None else ["--seed", str(seed)]
    printed = batch.lines("\n".join(lines) + "\n", *options)
    os.chdir(scratch / "module")
    colony = kolonia.Colony() if seed is None else kolonia.Colony(seed=seed)
    ours = [text for line in lines for text in apply(colony, line)]
    assert ours == printed
    for file in ENDING_FILES:
        assert (scratch / "module" / file).read_bytes() == (scratch / "tool" / file).read_bytes(), file


def test_a_new_colony_is_the_windows():
    colony = kolonia.Colony()
    assert (colony.year, colony.men, colony.women, colony.total) == (0, 0, 0, 0)
    colony.birth()
    assert (colony.men, colony.women, colony.total) == (264, 236, 500)
    colony.tick(2)
    assert repr(colony) == f"<kolonia.Colony year 2, {colony.men} men, {colony.women} women>"


def colony_draws(state, count, bound):
    """The colony's generator, written out: `count` draws in 0..bound-1 after `state`."""
    values = []
    for _ in range(count):
        state = (state * 134775813 + 1) % 2**32
        values.append(bound * state >> 32)
    return state, values


def test_ages_and_sexes_come_in_list_order():
    colony = kolonia.Colony()
    colony.birth()
    # Each of the 500 persons draws three numbers: first its sex (a woman below 45 of 100), then
    # its two traits.
    state, draws = colony_draws(0, 1500, 100)
    expected_sexes = [0 if d < 45 else 1 for d in draws[0::3]]
    sexes = colony.sexes()
    assert sexes.dtype == np.uint8 and sexes.tolist() == expected_sexes
    del sexes
    colony.random_age()
    _, expected_ages = colony_draws(state, 500, 45)
    ages = colony.ages()
    assert ages.dtype == np.float32 and ages.tolist() == [float(a) for a in expected_ages]


def test_ages_match_the_tools_histogram(batch):
    script = "birth 4\nrandom-age\ntick 37\nwar\ntick 2\n"
    columns = [int(v) for v in batch.lines(script + "histogram\n")[0].split()]
    colony = kolonia.Colony()
    for line in script.split("\n")[:-1]:
        apply(colony, line)
    ages = np.array(colony.ages())
    # Column i counts i <= age <= i + 1, both ends in.
    ours = [int(((ages >= i) & (ages <= i + 1)).sum()) for i in range(256)]
    assert ours == columns


class TestViews:
    """ages() and sexes() share the colony's memory where its persons lie in one run."""

    MUTATIONS = {
        "birth": lambda c: c.birth(), "random_age": lambda c: c.random_age(), "war": lambda c: c.war(),
        "children": lambda c: c.children(), "tick": lambda c: c.tick(), "ticks": lambda c: c.tick(3),
        "load": lambda c: c.load("kept.txt"),
    }

    @pytest.mark.parametrize("column", ["ages", "sexes"])
    @pytest.mark.parametrize("mutation", MUTATIONS)
    def test_a_held_view_keeps_the_colony_as_it_is(self, column, mutation):
        colony = kolonia.Colony()
        colony.birth(2)
        colony.save("kept.txt")
        view = getattr(colony, column)()
        assert view.base is not None and not view.flags.writeable
        before = view.copy()
        with pytest.raises(BufferError):
            self.MUTATIONS[mutation](colony)
        assert (colony.total, colony.year) == (1000, 0)
        assert np.array_equal(view, before)
        with pytest.raises(ValueError):
            view[0] = 1
        del view
        self.MUTATIONS[mutation](colony)  # free to change again

    def test_reading_and_files_go_on_beside_a_view(self):
        colony = kolonia.Colony()
        colony.birth()
        view = colony.ages()
        colony.save("kept.txt")
        colony.set_rates(death=np.zeros(256))
        colony.pyramid("p.png")
        assert colony.total == 500 and colony.census()["men"].sum() == 264
        del view

    def test_a_view_keeps_its_colony_alive(self):
        colony = kolonia.Colony()
        colony.birth()
        colony.random_age()
        expected = colony.ages().copy()
        view = colony.ages()
        del colony
        gc.collect()
        assert np.array_equal(view, expected)
        sexes = view.base  # the keeper, not an array the user could write through
        assert not isinstance(sexes, np.ndarray) or not sexes.flags.writeable

    def test_persons_with_gaps_between_them_come_as_copies(self):
        colony = kolonia.Colony()
        colony.birth(2)
        colony.random_age()
        colony.war()  # removes persons from the middle of the run
        ages = colony.ages()
        sexes = colony.sexes()
        assert ages.base is None and sexes.base is None
        assert not ages.flags.writeable
        assert ages.size == sexes.size == colony.total
        assert not ((ages > 17) & (ages < 25)).any()
        colony.tick()  # copies hold nothing of the colony's
        assert ages.size != colony.total or not np.array_equal(ages, colony.ages())


def test_census_counts_by_whole_age_and_sex(monkeypatch):
    colony = kolonia.Colony()
    colony.birth(3)
    colony.random_age()
    colony.tick(25)
    ages, sexes = np.array(colony.ages()), np.array(colony.sexes())
    whole = np.clip(np.floor(ages), 0, 255).astype(int)
    oldest = whole.max()
    expected_men = np.bincount(whole[sexes == 1], minlength=oldest + 1)
    expected_women = np.bincount(whole[sexes == 0], minlength=oldest + 1)

    table = colony.census()
    import pandas
    assert isinstance(table, pandas.DataFrame) and list(table.columns) == ["age", "men", "women"]
    assert table["age"].tolist() == list(range(oldest + 1))
    assert table["men"].tolist() == expected_men.tolist()
    assert table["women"].tolist() == expected_women.tolist()

    monkeypatch.setitem(sys.modules, "pandas", None)  # as if pandas were not installed
    plain = colony.census()
    assert isinstance(plain, dict) and sorted(plain) == ["age", "men", "women"]
    for name in plain:
        assert plain[name].tolist() == table[name].tolist()
    assert kolonia.Colony().census()["age"].size == 0


def run_tool(*options):
    return subprocess.run([BATCH, *options], capture_output=True, text=True, check=True).stdout


def read_rates(text):
    rows = [line.split(",") for line in text.splitlines()[1:]]
    return (np.array([float(r[1]) for r in rows], np.float32), np.array([float(r[2]) for r in rows], np.float32))


def test_rates_are_the_tools_and_a_new_table_steps_as_its_file_does(batch, scratch):
    death, birth = kolonia.Colony().rates()
    assert death.dtype == birth.dtype == np.float32 and death.shape == birth.shape == (256,)
    tool_death, tool_birth = read_rates(run_tool("--print-rates"))
    assert np.array_equal(death, tool_death) and np.array_equal(birth, tool_birth)

    new_death = np.linspace(0, 300, 256)
    new_birth = birth * 3
    with open("r.csv", "w") as f:
        f.write("age,death,birth\n")
        for age in range(256):
            f.write(f"{age},{float(np.float32(new_death[age]))!r},{float(new_birth[age])!r}\n")
    script = ["birth 2", "random-age", "tick 40", "save end.txt"]
    batch("rates r.csv\n" + "\n".join(script) + "\n")
    expected = (scratch / "end.txt").read_bytes()
    colony = kolonia.Colony()
    colony.set_rates(death=new_death, birth=new_birth)
    assert np.array_equal(colony.rates()[0], new_death.astype(np.float32))
    for line in script:
        apply(colony, line)
    assert (scratch / "end.txt").read_bytes() == expected


@pytest.mark.parametrize("tables, message", [
    (dict(death=np.zeros(255)), "death: the table must hold 256 numbers, one per age, not (255,)"),
    (dict(birth=np.zeros((2, 128))), "birth: the table must hold 256 numbers, one per age, not (2, 128)"),
    (dict(death=np.zeros(256), birth=np.full(256, np.nan)),
     "age 0: the birth rate must be a finite decimal number >= 0, not nan"),
    (dict(death=np.r_[np.zeros(7), -1.0, np.zeros(248)]),
     "age 7: the death rate must be a finite decimal number >= 0, not -1.0"),
    (dict(death=np.r_[np.zeros(255), np.inf]), "age 255: the death rate must be a finite decimal number >= 0, not inf"),
])
def test_a_wrong_table_is_refused_whole(tables, message):
    colony = kolonia.Colony()
    before = colony.rates()
    with pytest.raises(ValueError) as raised:
        colony.set_rates(**tables)
    assert str(raised.value) == message
    after = colony.rates()
    assert np.array_equal(after[0], before[0]) and np.array_equal(after[1], before[1])


def tool_failure(batch, line):
    """The reason kolonia-batch gives for a failing command: its message after the command."""
    status, _, messages = batch(line + "\n", check=False)
    assert status == 1, messages
    prefix = f"kolonia-batch: line 1: {line}: "
    assert messages.startswith(prefix), messages
    return messages[len(prefix):].rstrip("\n")


FILE_FAILURES = [
    ("load", "missing.txt", None, 2),
    ("load", "garbage.txt", "this is no colony\r\n", 106),
    ("load", "folder", None, None),
    ("save", "no/such/kolon.txt", None, None),
    ("picture", "no/such/p.png", None, None),
    ("pyramid", "no/such/p.svg", None, None),
    ("chart", "no/such/c.png", None, None),
]


@pytest.mark.parametrize("method, path, content, code", FILE_FAILURES)
def test_a_failing_file_raises_the_tools_message_and_changes_nothing(batch, scratch, method, path, content, code):
    (scratch / "folder").mkdir()
    if content is not None:
        (scratch / path).write_text(content)
    expected = tool_failure(batch, f"{method} {path}")
    colony = kolonia.Colony()
    colony.birth()
    colony.random_age()
    colony.tick(7)
    colony.save("before.txt")
    with pytest.raises(kolonia.FileError) as raised:
        getattr(colony, method)(path)
    assert str(raised.value) == expected
    assert raised.value.path == path
    if code is not None:
        assert raised.value.code == code
    colony.save("after.txt")
    assert (scratch / "after.txt").read_bytes() == (scratch / "before.txt").read_bytes()
    assert colony.year == 7


# Arguments the tool would refuse, each with the script line (or options) that gets the same text.
BAD_ARGUMENTS = [
    (lambda c: c.tick(-1), ValueError, "tick -1"),
    (lambda c: c.tick(2**64), ValueError, "tick 18446744073709551616"),
    (lambda c: c.birth(1.5), TypeError, "birth 1.5"),
    (lambda c: c.tick("3"), TypeError, "tick '3'"),
    (lambda c: c.birth(True), TypeError, "birth True"),
    (lambda c: c.birth(None), TypeError, "birth None"),
    (lambda c: c.pyramid("p.jpg"), ValueError, "pyramid p.jpg"),
    (lambda c: c.chart("chart"), ValueError, "chart chart"),
]


@pytest.mark.parametrize("call, kind, line", BAD_ARGUMENTS)
def test_bad_arguments_raise_the_tools_texts(batch, call, kind, line):
    status, _, messages = batch(line + "\n", check=False)
    assert status == 2
    expected = messages.removeprefix("kolonia-batch: line 1: ").rstrip("\n")
    colony = kolonia.Colony()
    with pytest.raises(kind) as raised:
        call(colony)
    assert str(raised.value) == expected
    assert colony.total == 0


@pytest.mark.parametrize("seed, kind, option", [
    (-1, ValueError, "-1"), (2**32, ValueError, "4294967296"), ("7", TypeError, "'7'"), (7.0, TypeError, "7.0"),
])
def test_a_bad_seed_raises_the_tools_text(batch, seed, kind, option):
    status, _, messages = batch("", "--seed", option, check=False)
    assert status == 2
    with pytest.raises(kind) as raised:
        kolonia.Colony(seed=seed)
    assert "kolonia-batch: " + str(raised.value) == messages.splitlines()[0]


def test_integers_of_numpy_count_as_integers():
    colony = kolonia.Colony(seed=np.uint32(5))
    colony.birth(np.int64(2))
    colony.tick(np.int16(3), threads=np.int8(2))
    assert colony.year == 3


@pytest.mark.parametrize("call, kind, message", [
    (lambda c: c.tick(threads=0), ValueError, 'threads: the value must be a whole number 1..256, not "0"'),
    (lambda c: c.tick(threads=257), ValueError, 'threads: the value must be a whole number 1..256, not "257"'),
    (lambda c: c.tick(threads=2.0), TypeError, 'threads: the value must be a whole number 1..256, not "2.0"'),
    (lambda c: c.save("a\0b"), ValueError, "embedded null byte"),
    (lambda c: c.save(None), TypeError, None),
])
def test_arguments_of_the_modules_own(call, kind, message):
    colony = kolonia.Colony()
    with pytest.raises(kind) as raised:
        call(colony)
    if message is not None:
        assert str(raised.value) == message
    assert colony.year == 0


def test_paths_may_be_path_objects_and_bytes(scratch):
    colony = kolonia.Colony()
    colony.birth()
    colony.save(scratch / "a.txt")
    colony.save(b"b.txt")
    assert (scratch / "a.txt").read_bytes() == (scratch / "b.txt").read_bytes()
    colony.load(scratch / "a.txt")
    assert colony.total == 500


def test_the_step_gives_the_same_colony_on_any_number_of_threads(scratch):
    saved = []
    for threads in [1, 3, None]:
        colony = kolonia.Colony()
        colony.birth(40)
        colony.random_age()
        colony.tick(12, threads=threads)
        colony.save(f"t{threads}.txt")
        saved.append((scratch / f"t{threads}.txt").read_bytes())
    assert saved[0] == saved[1] == saved[2]


def replay(years):
    colony = kolonia.Colony()
    colony.birth(100)
    colony.random_age()
    colony.tick(years)
    return colony


def test_ctrl_c_stops_the_ticks_at_a_year_and_leaves_the_colony_whole(scratch):
    colony = kolonia.Colony()
    colony.birth(100)
    colony.random_age()
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        colony.tick(10**9)
    timer.join()
    assert time.monotonic() - started < 60
    year = colony.year
    assert year == int(year) and 0 < year < 10**9
    colony.save("stopped.txt")
    replay(int(year)).save("replayed.txt")
    assert (scratch / "stopped.txt").read_bytes() == (scratch / "replayed.txt").read_bytes()
    colony.tick()  # and it goes on
    assert colony.year == year + 1


def test_ticks_leave_the_interpreter_free_for_other_threads():
    colony = kolonia.Colony()
    colony.birth(200)
    colony.random_age()
    assert interpreter_free_during(lambda: colony.tick(30))


def test_one_colony_from_two_threads_takes_their_calls_one_at_a_time(scratch):
    colony = kolonia.Colony()
    colony.birth(20)
    colony.random_age()
    threads = [threading.Thread(target=lambda: colony.tick(10)) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert colony.year == 20
    colony.save("both.txt")
    alone = kolonia.Colony()
    alone.birth(20)
    alone.random_age()
    alone.tick(20)
    alone.save("alone.txt")
    assert (scratch / "both.txt").read_bytes() == (scratch / "alone.txt").read_bytes()


def test_running_out_of_memory_raises_memory_error_and_changes_nothing(batch, scratch):
    kolonia.Colony().save("empty.txt")
    lines = (scratch / "empty.txt").read_bytes().split(b"\r\n")
    # The file's count of persons promises more than any machine holds: the load says so before
    # it builds anyone.
    count, label = lines[5].split(b" ", 1)
    assert count == b"0"
    lines[5] = b"2000000000 " + label
    (scratch / "huge.txt").write_bytes(b"\r\n".join(lines))
    assert tool_failure(batch, "load huge.txt") == "Out of memory."
    colony = kolonia.Colony()
    colony.birth()
    with pytest.raises(MemoryError) as raised:
        colony.load("huge.txt")
    assert str(raised.value) == "Out of memory"
    assert colony.total == 500


def test_the_version_is_the_tools():
    assert run_tool("--version") == f"kolonia-batch {kolonia.__version__}\n"


@pytest.mark.skipif(not SANITIZED, reason="only the sanitizer build preloads the sanitizers' runtimes")
def test_the_sanitizers_watch_the_module():
    with open("/proc/self/maps") as maps:
        loaded = maps.read()
    assert "libasan" in loaded and "libubsan" in loaded


def test_charts_drawn_on_other_threads_are_those_of_the_main_thread(scratch):
    colony = kolonia.Colony()
    colony.birth(2)
    colony.random_age()
    colony.tick(30)
    colony.pyramid("main.png")
    colony.chart("main.svg")
    workers = [threading.Thread(target=lambda i=i: (colony.pyramid(f"t{i}.png"), colony.chart(f"t{i}.svg")))
               for i in range(3)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    for i in range(3):
        assert (scratch / f"t{i}.png").read_bytes() == (scratch / "main.png").read_bytes()
        # The title names the file; the rest is the same chart.
        assert (scratch / f"t{i}.svg").read_text().replace(f"t{i}.svg", "main.svg") == \
            (scratch / "main.svg").read_text()



def life(seed, path, threads=None):
    """A colony's whole life, from its own seed, ending in its file."""
    colony = kolonia.Colony(seed=seed)
    colony.birth(30)
    colony.random_age()
    colony.tick(25, threads=threads)
    colony.war()
    colony.tick(5, threads=threads)
    colony.save(path)


def test_colonies_on_threads_of_their_own_end_as_each_alone(scratch):
    seeds = [0, 1, 77, 123456789]
    for seed in seeds:
        life(seed, f"alone{seed}.txt")
    workers = [threading.Thread(target=life, args=(seed, f"side{seed}.txt", 2)) for seed in seeds]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    for seed in seeds:
        assert (scratch / f"side{seed}.txt").read_bytes() == (scratch / f"alone{seed}.txt").read_bytes(), seed


def test_a_run_beside_a_colony_leaves_it_as_it_would_be_alone(scratch):
    life(5, "alone.txt")
    expected = kolonia.run("birth\nrandom-age\nrecord r.csv\ntick 30\n", runs=3)
    colony_side = threading.Thread(target=life, args=(5, "side.txt"))
    colony_side.start()
    beside = kolonia.run("birth\nrandom-age\nrecord r.csv\ntick 30\n", runs=3)
    colony_side.join()
    assert (scratch / "side.txt").read_bytes() == (scratch / "alone.txt").read_bytes()
    assert beside.equals(expected)


@pytest.mark.parametrize("language", ["en_US.UTF-8", "ru_RU.UTF-8"])
def test_charts_speak_the_language_the_tool_speaks(batch, scratch, language):
    environment = dict(os.environ, LANGUAGE="", LC_ALL=language, LC_MESSAGES=language, LANG=language)
    script = "birth 2\nrandom-age\ntick 20\npyramid p.svg\n"
    done = subprocess.run([BATCH, "-"], input=script, text=True, env=environment, cwd=scratch,
                          capture_output=True)
    assert done.returncode == 0, done.stderr
    (scratch / "module").mkdir()
    code = "import kolonia\nc = kolonia.Colony()\nc.birth(2)\nc.random_age()\nc.tick(20)\nc.pyramid('p.svg')\n"
    done = subprocess.run([sys.executable, "-c", code], env=environment, cwd=scratch / "module",
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert (scratch / "module" / "p.svg").read_text() == (scratch / "p.svg").read_text()


@pytest.mark.parametrize("seed, run, generator, options", [
    (7, 3, "pcg32", ["--seed", "7", "--runs", "5"]),
    (7, 3, None, ["--seed", "7", "--runs", "4"]),
    (0, 1, "colony", ["--generator", "colony", "--runs", "2"]),
    (12345, 1, "colony", ["--generator", "colony", "--seed", "12345", "--runs", "3"]),
])
def test_a_colony_is_the_tools_run_of_its_seed(batch, scratch, seed, run, generator, options):
    batch("birth 2\nrandom-age\ntick 30\nsave s{run}.txt\n", *options)
    colony = kolonia.Colony(seed=seed, run=run, generator=generator)
    colony.birth(2)
    colony.random_age()
    colony.tick(30)
    colony.save("ours.txt")
    assert (scratch / "ours.txt").read_bytes() == (scratch / f"s{run}.txt").read_bytes()


@pytest.mark.parametrize("arguments, kind, message", [
    (dict(run=3, generator="colony"), ValueError,
     'run 3: under --generator colony a run starts where --runs puts it; give its start state as the seed, '
     'or take generator="pcg32"'),
    (dict(run=0), ValueError, 'run: the value must be a whole number 1..4294967295, not "0"'),
    (dict(generator="mt19937"), ValueError, '--generator: the value must be colony or pcg32, not "mt19937"'),
    (dict(generator=1), TypeError, '--generator: the value must be colony or pcg32, not "1"'),
])
def test_a_colony_of_a_wrong_run_or_generator(arguments, kind, message):
    with pytest.raises(kind) as raised:
        kolonia.Colony(**arguments)
    assert str(raised.value) == message
