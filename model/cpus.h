// How many CPUs a colony's work may use. A colony alone uses every CPU the process may run on;
// when several colonies share the machine (kolonia-batch running replicates side by side), each is
// given its share (T_KOLONIA::SetThreadBudget), so that together they never ask for more threads
// than there are CPUs.
#pragma once

// The CPUs this process may run on (its affinity mask), at least 1.
unsigned UsableCpus();
