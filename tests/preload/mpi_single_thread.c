/* Preloaded into mfixdb under mpirun by the tests: an MPI library that
 * allows only one thread (MPI_THREAD_SINGLE), whatever is asked, through
 * MPI's own profiling interface. */
#include <mpi.h>

int MPI_Init_thread(int* argc, char*** argv, int required, int* provided) {
  (void)required;
  const int result = PMPI_Init_thread(argc, argv, MPI_THREAD_SINGLE, provided);
  *provided = MPI_THREAD_SINGLE;
  return result;
}
