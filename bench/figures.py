"""The Python benchmarks' figures for ./tembrilo bench's one table."""
import os


def figure(name, value, goal, met):
    """Prints the figure, and adds its line to the table where TEMBRILO_BENCH_FIGURES names a file;
    `met` None for a figure with no goal."""
    print(f"{name}: {value} (goal: {goal})")
    path = os.environ.get("TEMBRILO_BENCH_FIGURES")
    if path:
        with open(path, "a") as f:
            f.write(f"{name}\t{value}\t{goal}\t{'-' if met is None else 'met' if met else 'not met'}\n")
