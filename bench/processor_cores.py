"""The processors this process may use, grouped by the core they are
threads of: for the benchmarks that pin what they time."""
import os


def processor_cores():
    """Each core's processors, the highest-numbered core first (processor 0
    takes most interrupts; two threads of one core would share it)."""
    cores = {}
    for cpu in sorted(os.sched_getaffinity(0), reverse=True):
        try:
            with open(f"/sys/devices/system/cpu/cpu{cpu}/topology/thread_siblings_list") as f:
                core = f.read().strip()
        except OSError:
            core = str(cpu)
        cores.setdefault(core, []).append(cpu)
    return list(cores.values())
