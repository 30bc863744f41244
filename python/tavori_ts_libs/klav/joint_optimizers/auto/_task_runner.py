"""Where the pipeline search runs its tasks: in process, through joblib's active
backend, or on the workers of a Dask cluster.

A task is a ``joblib.delayed`` triple. `TaskRunner.share` ships the large
arguments of a fit (the training matrix, the target, the folds) once, and the
tasks name what it returns instead of the arrays. On a Dask cluster that is one
broadcast to every worker; locally joblib's memory mapping already sends a large
array once, so the arrays themselves are used.
"""
import itertools
import sys
import time
from concurrent.futures import CancelledError
from contextlib import ExitStack, contextmanager

from joblib import Parallel, effective_n_jobs, parallel_backend
from joblib.parallel import get_active_backend
from threadpoolctl import threadpool_limits

__all__ = ["TaskRunner", "active_dask_client", "one_thread"]

# Seconds a task may take past its deadline to hand back what it has.
_LATE_GRACE = 0.25


def active_dask_client():
    """The Dask client in reach of this process, or None.

    That is the client of joblib's active "dask" backend
    (``joblib.parallel_backend("dask", client=...)``), else the default client of
    `distributed`; None when neither is running (or `distributed` was never
    imported, in which case no client can exist).
    """
    if "distributed" not in sys.modules:
        return None
    import distributed

    backend, _ = get_active_backend()
    client = getattr(backend, "client", None)
    if not isinstance(client, distributed.Client):
        try:
            client = distributed.default_client()
        except ValueError:
            return None
    return client if client.status == "running" else None


def _in_dask_worker():
    if "distributed" not in sys.modules:
        return False
    import distributed
    try:
        distributed.get_worker()
    except ValueError:
        return False
    return True


@contextmanager
def one_thread():
    """One thread for the numerical libraries (and no nested process pool on a
    Dask worker, whose daemonic process cannot start one): the search runs its
    fits side by side instead."""
    with ExitStack() as stack:
        stack.enter_context(threadpool_limits(limits=1))
        if _in_dask_worker():
            stack.enter_context(parallel_backend("sequential"))
        yield


class TaskRunner:
    """Runs the tasks of one fit; use as a context manager.

    ``workers`` 1 runs the tasks one after another in this process. With a Dask
    ``client`` the tasks run on the cluster's workers (``workers`` is then the
    cluster's thread count): `submit` and `collect` through the client's
    futures, `run` through ``joblib.Parallel`` on joblib's "dask" backend.
    Otherwise ``joblib.Parallel`` runs them with the active joblib backend on
    ``workers`` workers.
    """

    def __init__(self, workers=1, client=None):
        self.client = client
        self.workers = (max(sum(client.nthreads().values()), 1) if client is not None
                        else max(int(workers), 1))
        self._stack = None
        self._parallel = None
        self._shared = {}   # on a cluster: key of a shared value -> [its future, the value]
        self._handles = itertools.count()
        self._queued = []   # off a cluster: (handle, task) until `collect`
        self._running = {}  # on a cluster: handle -> (future, deadline)
        self._late = []     # on a cluster: futures left running past their deadline

    @classmethod
    def for_platform(cls, local_node, n_jobs):
        """The runner of a search platform: ``local_node`` runs in process; a
        cluster node uses the active Dask client, else ``n_jobs`` joblib workers."""
        if local_node:
            return cls()
        client = active_dask_client()
        return cls(client=client) if client is not None else cls(effective_n_jobs(n_jobs))

    def __enter__(self):
        self._stack = ExitStack()
        if self.client is not None:
            # joblib.Parallel below (the refits) goes to this cluster too
            self._stack.enter_context(parallel_backend("dask", client=self.client))
            self._parallel = self._stack.enter_context(Parallel(n_jobs=-1))
        elif self.workers > 1:
            self._parallel = self._stack.enter_context(Parallel(n_jobs=self.workers))
        return self

    def __exit__(self, *exc):
        late = self._late + [future for future, _ in self._running.values()]
        if late:
            self.client.cancel(late)
        self._queued, self._running = [], {}
        for future, _ in self._shared.values():
            future.release()
        self._shared, self._late = {}, []
        self._parallel = None
        self._stack.close()
        return False

    def share(self, *values):
        """The values as the tasks of this runner should receive them.

        On a Dask cluster they are broadcast to every worker once and futures
        standing for them are returned; elsewhere they come back unchanged.
        """
        if self.client is None:
            return values
        futures = self.client.scatter(list(values), broadcast=True, hash=False)
        for future, value in zip(futures, values):
            self._shared[future.key] = [future, value]
        return tuple(futures)

    def _live(self, args):
        """``args`` with every shared value the cluster has lost shipped again.

        A task that brings its worker down is retried on the others and can take
        them all down, losing the broadcast copies; the next tasks get new ones.
        """
        import distributed

        live = []
        for arg in args:
            entry = (self._shared.get(arg.key) if isinstance(arg, distributed.Future)
                     else None)
            if entry is not None and entry[0].status != "finished":
                entry[0].release()
                entry[0] = self.client.scatter([entry[1]], broadcast=True, hash=False)[0]
            live.append(arg if entry is None else entry[0])
        return live

    def run(self, tasks):
        """The results of all tasks, in order."""
        if self._parallel is None:
            return [f(*a, **k) for f, a, k in tasks]
        if self.client is not None:
            tasks = [(f, self._live(a), k) for f, a, k in tasks]
        return self._parallel(tasks)

    def submit(self, task, deadline):
        """Starts ``task`` (or queues it, off a cluster); returns its handle for `collect`.

        ``deadline`` (wall-clock seconds) is when its result stops being awaited.
        """
        handle = next(self._handles)
        if self.client is None:
            self._queued.append((handle, task))
        else:
            func, args, kwargs = task
            self._running[handle] = (self.client.submit(func, *self._live(args), pure=False,
                                                        **kwargs), deadline)
        return handle

    def collect(self):
        """(handle, outcome) pairs of submitted tasks, at least one while any is out.

        The outcome is the task's result, or the exception of a task that failed
        on the way to or from a worker, or None for a task still running past its
        deadline. Off a cluster, all queued tasks run together now (the tasks
        themselves watch their deadlines). On a Dask cluster this returns as soon
        as a task finishes or one passes its deadline; a task past its deadline is
        not waited for and is cancelled when the runner closes. Until then the
        scheduler counts its worker as busy and sends the next tasks elsewhere (a
        cancelled task would still hold its worker thread, unseen by the scheduler).
        """
        if self.client is None:
            queued, self._queued = self._queued, []
            return list(zip([h for h, _ in queued], self.run([t for _, t in queued])))
        import distributed

        if not self._running:
            return []
        first_deadline = min(deadline for _, deadline in self._running.values())
        try:
            with self.client.as_current():
                distributed.wait([f for f, _ in self._running.values()],
                                 timeout=max(first_deadline + _LATE_GRACE - time.time(), 0.0),
                                 return_when="FIRST_COMPLETED")
        except (TimeoutError, CancelledError):
            pass  # a cancelled future (its worker died holding it) is reported below
        now, outcomes = time.time(), []
        for handle, (future, deadline) in list(self._running.items()):
            status = future.status
            if status in ("finished", "error"):
                try:
                    outcomes.append((handle, future.result() if status == "finished"
                                     else future.exception()))
                except CancelledError:  # lost since its status was read
                    status = "cancelled"
            if status not in ("finished", "error", "pending"):  # its worker died, or its inputs
                outcomes.append((handle, RuntimeError(
                    f"the task was {status}: its worker died or lost its inputs")))
            elif status == "pending" and now > deadline + _LATE_GRACE:
                outcomes.append((handle, None))
                self._late.append(future)
            elif status == "pending":
                continue
            del self._running[handle]
        return outcomes
