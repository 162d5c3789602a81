// The least work any implementation of Orvelo_Get_Datas must do for `count`
// samples: take the 2 * count response bytes once into a buffer of its own,
// as the driver's read does, then write the count 32-bit samples.
#ifndef ORVELO_BENCH_BASELINE_H
#define ORVELO_BENCH_BASELINE_H

void Baseline_Get_Datas(const unsigned char *response, int count, int *data);

#endif
