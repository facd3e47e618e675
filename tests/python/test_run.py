"""kolonia.run against kolonia-batch --runs: the same combined record, lines and messages."""
import os
import signal
import threading

import numpy as np
import pandas
import pytest

import kolonia
from conftest import interpreter_free_during

SCRIPTS = {
    "the README's small colonies": "birth\nrandom-age\nrecord small.csv\ntick 60\ntotal\n",
    "a record stopped and started again": "birth 2\nrandom-age\nrecord r.csv\ntick 5\nrecord off\ntick 3\n"
                                          "record r.csv\ntick 4\nmen\nyear\n",
    "a failing load among the ticks": "birth\nrecord r.csv\ntick 2\nload missing.txt\ntick 2\n",
}


@pytest.mark.parametrize("generator", ["colony", "pcg32"])
@pytest.mark.parametrize("runs, seed, jobs", [(1, 0, None), (7, 0, 3), (5, 987654321, 1)])
@pytest.mark.parametrize("name", SCRIPTS)
def test_run_gives_the_tools_combined_record(batch, scratch, capfd, name, runs, seed, jobs, generator):
    script = SCRIPTS[name]
    record = next(line.split()[1] for line in script.splitlines() if line.startswith("record "))
    (scratch / "tool").mkdir()
    os.chdir(scratch / "tool")
    # One run of the tool writes no combined file; two runs of it hold the first as their run 1.
    status, printed, messages = batch(script, "--generator", generator, "--runs", str(max(runs, 2)),
                                      "--seed", str(seed), check=False)
    expected = pandas.read_csv(scratch / "tool" / record)
    expected = expected[expected["run"] <= runs].reset_index(drop=True)
    os.chdir(scratch)
    capfd.readouterr()
    table = kolonia.run(script, runs=runs, seed=seed, jobs=jobs, generator=generator)
    ours_out, ours_err = capfd.readouterr()
    assert isinstance(table, pandas.DataFrame)
    assert list(table.columns) == list(expected.columns)
    for column in table.columns:
        assert table[column].tolist() == expected[column].tolist(), column
    assert table["year"].dtype == np.float64 and table["total"].dtype == np.int64
    assert not (scratch / record).exists()  # the record comes back, not as a file
    keep = lambda text: [line for line in text.splitlines() if int(line.split()[0]) <= runs]
    assert keep(ours_out) == keep(printed)
    keep_messages = lambda text: [line for line in text.splitlines()
                                  if int(line.split()[2].rstrip(":")) <= runs]
    assert keep_messages(ours_err) == keep_messages(messages)


def test_several_records_come_as_tables_by_file_and_none_as_an_empty_table():
    tables = kolonia.run("birth\nrecord a.csv\ntick 2\nrecord b.csv\ntick 3\n", runs=2)
    assert sorted(tables) == ["a.csv", "b.csv"]
    assert tables["a.csv"]["year"].tolist() == [1, 2, 1, 2]
    assert tables["b.csv"]["year"].tolist() == [3, 4, 5, 3, 4, 5]
    empty = kolonia.run("birth\ntick 2\n", runs=3)
    assert list(empty.columns) == ["run", "seed", "year", "men", "women", "total", "births", "deaths"]
    assert len(empty) == 0


def test_without_pandas_the_record_is_a_dict_of_arrays(monkeypatch):
    table = kolonia.run("birth\nrecord r.csv\ntick 3\n", runs=2)
    monkeypatch.setitem(__import__("sys").modules, "pandas", None)
    plain = kolonia.run("birth\nrecord r.csv\ntick 3\n", runs=2)
    assert isinstance(plain, dict) and list(plain) == list(table.columns)
    for name in plain:
        assert isinstance(plain[name], np.ndarray) and plain[name].tolist() == table[name].tolist()


@pytest.mark.parametrize("script, options", [
    ("brith\ntick x\n", []),
    ("birth\nsave out.txt\npicture p.png\n", ["--runs", "3"]),
])
def test_a_wrong_script_raises_the_tools_lines(batch, script, options):
    status, _, messages = batch(script, *options, check=False)
    assert status == 2
    runs = int(options[1]) if options else 1
    with pytest.raises(ValueError) as raised:
        kolonia.run(script, runs=runs)
    assert str(raised.value) == "\n".join(line.removeprefix("kolonia-batch: ") for line in messages.splitlines())


@pytest.mark.parametrize("arguments, kind, option", [
    (dict(runs=0), ValueError, ["--runs", "0"]),
    (dict(runs=65537, generator="colony"), ValueError, ["--generator", "colony", "--runs", "65537"]),
    (dict(runs=2**32), ValueError, ["--runs", "4294967296"]),
    (dict(generator="mt19937"), ValueError, ["--generator", "mt19937"]),
    (dict(runs=3, only="2-4"), ValueError, ["--runs", "3", "--only", "2-4"]),
    (dict(runs=3, only="0-1"), ValueError, ["--runs", "3", "--only", "0-1"]),
    (dict(seed=-5), ValueError, ["--seed", "-5"]),
    (dict(jobs=0), ValueError, ["--jobs", "0"]),
    (dict(runs=2.5), TypeError, ["--runs", "2.5"]),
])
def test_bad_options_raise_the_tools_texts(batch, arguments, kind, option):
    status, _, messages = batch("birth\n", *option, check=False)
    assert status == 2
    with pytest.raises(kind) as raised:
        kolonia.run("birth\n", **arguments)
    assert "kolonia-batch: " + str(raised.value) == messages.splitlines()[0]


def test_ctrl_c_stops_every_run():
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        kolonia.run("birth 20\nrandom-age\ntick 100000000\n", runs=4)
    timer.join()
    # and the module works on
    assert kolonia.run("birth\nrecord r.csv\ntick 1\n")["total"].tolist() == [495]


def test_charts_of_runs_and_of_a_colony_share_one_application(scratch):
    # A run's charts first, then a colony's: the application the runs drew with outlives them.
    kolonia.run("birth\ntick 3\npyramid p{run}.png\n", runs=2, generator="colony")
    colony = kolonia.Colony()
    colony.birth()
    colony.tick(3)
    colony.pyramid("colony.png")
    kolonia.run("birth\ntick 3\nchart c{run}.svg\n", runs=2, generator="colony")
    colony.chart("colony.svg")
    assert (scratch / "colony.png").read_bytes() == (scratch / "p1.png").read_bytes()
    assert (scratch / "colony.svg").read_text().replace("colony.svg", "c{run}.svg") == (scratch / "c1.svg").read_text()


def test_runs_leave_the_interpreter_free_for_other_threads():
    assert interpreter_free_during(
        lambda: kolonia.run("birth 40\nrandom-age\nrecord r.csv\ntick 40\n", runs=4, jobs=2))


@pytest.mark.parametrize("slice_", ["3-5", (3, 5)])
def test_a_slice_of_the_runs_is_that_part_of_the_whole(slice_):
    script = "birth\nrandom-age\nrecord r.csv\ntick 20\n"
    whole = kolonia.run(script, runs=6)
    part = kolonia.run(script, runs=6, only=slice_)
    expected = whole[whole["run"].between(3, 5)].reset_index(drop=True)
    assert part.equals(expected)
    # pcg32's run r is the same run in an experiment of any size
    grown = kolonia.run(script, runs=60, only="3-5")
    assert grown.drop(columns="seed").equals(expected.drop(columns="seed"))
