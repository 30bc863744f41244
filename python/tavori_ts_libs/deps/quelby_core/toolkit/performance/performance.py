"""Core code running performance tests."""
import time
from collections.abc import Iterable

from tavori_ts_libs.deps.quelby_core.toolkit import performance_metrics
from . import test_data

__all__ = ["PerformanceRunner", "PerformanceReport"]


class PerformanceRunner:
    # Times a function over benchmark documents:
    #
    #     report = PerformanceRunner.timed_function((func, None), "bench/texts", num_iterations=3)
    #     report.throughput, report.duration / report.docs
    #
    # The clock is the wall clock (time.time); the pre-processing time of each
    # document is measured apart and left out of ``duration``.

    @staticmethod
    def _function_per_file(raw_document, function_arg):
        processed_args = [raw_document]
        start_time = time.time()
        func, pre_process = function_arg
        processed_args, processed_time = PerformanceRunner._get_pre_processed(
            pre_process, raw_document, processed_args)
        func(*processed_args)
        return time.time() - start_time - processed_time, processed_time

    @staticmethod
    def _get_pre_processed(pre_process_func, doc, args):
        """Run pre_process function on args if available

        Parameters
        ----------
        pre_process_func : callable or None
            Pre-processing function, called with the document.
        doc : str
            Raw input document.
        args : list
            List of arguments for the function.

        Returns
        -------
        Tuple of processed args list and total pre processing time
        """
        processed_start = time.time()
        if pre_process_func is not None:
            args = pre_process_func(doc)
        if not isinstance(args, Iterable):
            args = [args]
        return args, time.time() - processed_start

    @staticmethod
    def timed_function(function_arg, test_directory, num_iterations=1, num_seconds=None, description="",
                       notes=""):
        """Time ``function_arg`` = (function, pre-processing function or None) over benchmark documents.

        Parameters
        ----------
        function_arg : (callable, callable or None)
            The function under test and the pre-processing function that
            turns a document into its arguments (None: the document is the
            only argument; a returned tuple or list is spread).
        test_directory : str
            Handed to ``test_data.test_data_iter``: a directory of ".txt" and
            ".html" files or a JSON-lines file.
        num_iterations : int, default 1
            Passes over the documents.
        num_seconds : float or None, default None
            Budget of measured time; once spent, later documents are skipped
            (the one that crosses it completes and counts).  None or 0: none.
        description, notes : str
            Copied to the report.

        Returns
        -------
        PerformanceReport
            Sums of the run: characters, net call seconds, passes,
            pre-processing seconds, documents.
        """
        total_duration = 0
        total_chars = 0
        total_iterations = 0
        total_docs = 0
        total_processed = 0
        test_files = test_data.test_data_iter(test_directory)
        for i in range(num_iterations):
            total_iterations = i
            for raw_document in test_files:
                if raw_document and (not num_seconds or total_duration <= num_seconds):
                    total_chars += len(raw_document)
                    total_duration_iter, total_processed_iter = PerformanceRunner._function_per_file(
                        raw_document, function_arg)
                    total_duration += total_duration_iter
                    total_docs += 1
                    total_processed += total_processed_iter
            total_iterations = i + 1
        return PerformanceReport(total_chars, total_duration, total_iterations, total_processed, total_docs,
                                 description=description, notes=notes)


class PerformanceReport:
    """Provides output report of performance tests."""

    def __init__(self, chars, duration, iterations, pre_processing_duration, docs, mem_usage=None,
                 description=None, notes=None):
        self.chars = chars
        self.duration = duration if duration > 0 else 1
        self.pre_processing_duration = pre_processing_duration
        self.iterations = iterations
        self.docs = docs
        self.mem_usage = mem_usage
        self.notes = notes
        self.description = description
        self.throughput = performance_metrics.kilo_chars_per_second(self.chars, self.iterations, self.duration)
        self.total_throughput = performance_metrics.kilo_chars_per_second(
            self.chars, self.iterations, self.pre_processing_duration + self.duration)
