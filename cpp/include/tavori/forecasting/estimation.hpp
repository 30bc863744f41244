#pragma once
// Every numerical kernel of the forecasting models in one include: series
// tools, the KPSS test, Nelder-Mead, the information criterion, ARMA
// estimation, the ARIMA recursion steps and least squares.  A file that uses
// only a few of them includes their own headers instead.

#include "tavori/forecasting/arima_recursion.hpp"
#include "tavori/forecasting/arma.hpp"
#include "tavori/forecasting/information_criterion.hpp"
#include "tavori/forecasting/least_squares.hpp"
#include "tavori/forecasting/nelder_mead.hpp"
#include "tavori/forecasting/series_tools.hpp"
#include "tavori/forecasting/unit_root.hpp"
