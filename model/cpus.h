// How many CPUs the colony's work may use. A process alone uses every CPU it may run on; when
// several processes share the machine (kolonia-batch running replicates side by side), each is given
// its share, so that together they never ask for more threads than there are CPUs.
#pragma once

// The CPUs this process may run on (its affinity mask), at least 1.
unsigned UsableCpus();

// The threads one colony's work (a step, a save, a load) may use at most: UsableCpus() unless set.
unsigned ThreadBudget();
// Sets the budget; 0 goes back to UsableCpus().
void SetThreadBudget(unsigned threads);
