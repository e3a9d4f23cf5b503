#include "KEP_ResultsFit.h"

#include "KEP_ResultsSimulation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace {

constexpr double TableFirst = -40.0; // logistic argument of the tables' first point
constexpr double TableStepsPerUnit = 16.0;
constexpr int TablePoints = 1281; // up to +40
constexpr int SlopeRows = 9;
// x values closer than this share a grid column: a staircase reaches the same d on different
// paths, with rounding in the last bits, and nothing between them is worth a start.
constexpr double ColumnMergeGap = 0.08;
// Grid points this far below the best one start no ascent: the table's error is far smaller,
// and a peak between grid points is never lower than its grid neighbourhood by this much at
// the grid's spacing.
constexpr double StartMargin = 2.0;
constexpr int MaxStarts = 12;
// Profile values of neighbouring slope rows this close count as level (see Fit).
constexpr double ProfileTolerance = 0.1;
// An ascent ends when its step moves neither coordinate more than this (ln units).
constexpr double StepTolerance = 1e-10;
constexpr double MaxStep = 0.5; // ln units
// An ascent this close (ln units, each coordinate) to an earlier ascent's end stops there.
constexpr double RejoinDistance = 0.03;
constexpr double NearLimit = 1e-4; // ln units: a point this close to a bound sits on it

} // namespace

std::shared_ptr<const TPsychometricFitter::TTables> TPsychometricFitter::TablesFor(double LapseRate) {
    // Built once per lapse rate for the whole process: a batch of estimates shares them.
    static std::mutex Lock;
    static std::vector<std::shared_ptr<const TTables>> Cache;
    const std::lock_guard<std::mutex> Guard(Lock);
    for (const auto& T : Cache)
        if (T->LapseRate == LapseRate) return T;
    auto T = std::make_shared<TTables>();
    T->LapseRate = LapseRate;
    T->Correct.resize(TablePoints);
    T->Wrong.resize(TablePoints);
    const double Scale = 1.0 - TwoChoiceGuessRate - LapseRate;
    for (int I = 0; I < TablePoints; ++I) {
        const double Z = TableFirst + I / TableStepsPerUnit;
        const double E = std::exp(-std::fabs(Z));
        const double Big = 1.0 / (1.0 + E), Small = E / (1.0 + E);
        const double F = Z >= 0 ? Big : Small, G = Z >= 0 ? Small : Big;
        T->Correct[static_cast<std::size_t>(I)] = std::log(TwoChoiceGuessRate + Scale * F);
        T->Wrong[static_cast<std::size_t>(I)] = std::log(std::max(Scale * G + LapseRate, 1e-300));
    }
    // Without lapses ln P(wrong) keeps falling by one per unit of the argument.
    T->WrongTailSlope = LapseRate > 0 ? 0.0 : -1.0;
    if (Cache.size() >= 16) Cache.erase(Cache.begin());
    Cache.push_back(T);
    return T;
}

TPsychometricFitter::TPsychometricFitter(const TFitSettings& Settings)
    : FSettings(Settings), FOffset(ThresholdOffset(Settings.LapseRate)),
      FScale(1.0 - TwoChoiceGuessRate - Settings.LapseRate), FLnPrior(std::log(Settings.PriorSlope)),
      FTables(TablesFor(Settings.LapseRate)) {
    FWLow = Settings.FitSlope ? std::log(Settings.MinSlope) : FLnPrior;
    FWHigh = Settings.FitSlope ? std::log(Settings.MaxSlope) : FLnPrior;
}

void TPsychometricFitter::SetData(std::span<const double> X, std::span<const std::uint8_t> Correct) {
    auto& Sorted = FScratch.Sorted;
    Sorted.clear();
    for (std::size_t I = 0; I < X.size() && I < Correct.size(); ++I)
        Sorted.emplace_back(X[I], Correct[I] != 0);
    std::sort(Sorted.begin(), Sorted.end());
    FX.clear();
    FC.clear();
    FWr.clear();
    FTotal = FCorrectTotal = 0;
    for (const auto& [Value, Right] : Sorted) {
        if (FX.empty() || FX.back() != Value) {
            FX.push_back(Value);
            FC.push_back(0);
            FWr.push_back(0);
        }
        (Right ? FC : FWr).back() += 1;
        FTotal += 1;
        if (Right) FCorrectTotal += 1;
    }
    FCorrectTerms.clear();
    FWrongTerms.clear();
    for (std::size_t I = 0; I < FX.size(); ++I) {
        if (FC[I] > 0) FCorrectTerms.emplace_back(FX[I], FC[I]);
        if (FWr[I] > 0) FWrongTerms.emplace_back(FX[I], FWr[I]);
    }
    if (FX.empty()) return;
    const double Widen = std::log(FSettings.ThresholdLimitFactor);
    FULow = FX.front() - Widen;
    FUHigh = FX.back() + Widen;
}

double TPsychometricFitter::Prior(double W) const {
    if (!FSettings.FitSlope) return 0.0;
    const double P = (W - FLnPrior) / FSettings.PriorWidth;
    return 0.5 * P * P;
}

double TPsychometricFitter::LogLikelihood(double U, double W) const {
    const double S = std::exp(W);
    double Sum = 0;
    for (std::size_t I = 0; I < FX.size(); ++I) {
        const double Z = S * (FX[I] - U) + FOffset;
        // F and 1 - F each from the side that keeps them accurate.
        const double E = std::exp(-std::fabs(Z));
        const double Big = 1.0 / (1.0 + E), Small = E / (1.0 + E);
        const double F = Z >= 0 ? Big : Small, G = Z >= 0 ? Small : Big;
        if (FC[I] > 0) Sum += FC[I] * std::log(TwoChoiceGuessRate + FScale * F);
        if (FWr[I] > 0) Sum += FWr[I] * std::log(std::max(FScale * G + FSettings.LapseRate, 1e-300));
    }
    return Sum;
}

double TPsychometricFitter::Objective(double U, double W) const { return LogLikelihood(U, W) - Prior(W); }

TPsychometricFitter::TDerivatives TPsychometricFitter::Evaluate(double U, double W) const {
    const double S = std::exp(W);
    const double Lapse = FSettings.LapseRate;
    TDerivatives D{0, 0, 0, 0, 0, 0};
    for (std::size_t I = 0; I < FX.size(); ++I) {
        const double V = S * (FX[I] - U); // dz/dW
        const double Z = V + FOffset;
        const double E = std::exp(-std::fabs(Z));
        const double Big = 1.0 / (1.0 + E), Small = E / (1.0 + E);
        const double F = Z >= 0 ? Big : Small, G = Z >= 0 ? Small : Big;
        const double P = TwoChoiceGuessRate + FScale * F;
        const double Q = std::max(FScale * G + Lapse, 1e-300);
        const double C = FC[I], Wr = FWr[I];
        if (C > 0) D.Value += C * std::log(P);
        if (Wr > 0) D.Value += Wr * std::log(Q);
        const double Phi = F * G; // dF/dz
        const double A = C / P - Wr / Q;
        const double B = C / (P * P) + Wr / (Q * Q);
        const double D1 = FScale * Phi * A;                                             // dl/dz
        const double D2 = FScale * Phi * (G - F) * A - FScale * FScale * Phi * Phi * B; // d2l/dz2
        D.GU -= S * D1;
        D.GW += V * D1;
        D.HUU += S * S * D2;
        D.HUW -= S * V * D2 + S * D1;
        D.HWW += V * V * D2 + V * D1;
    }
    if (FSettings.FitSlope) {
        const double Width2 = FSettings.PriorWidth * FSettings.PriorWidth;
        D.Value -= Prior(W);
        D.GW -= (W - FLnPrior) / Width2;
        D.HWW -= 1.0 / Width2;
    }
    return D;
}

double TPsychometricFitter::ApproximateObjective(double U, double W) const {
    const double S = std::exp(W);
    constexpr double Last = TablePoints - 1;
    const double Base = (FOffset - S * U - TableFirst) * TableStepsPerUnit, Scale = S * TableStepsPerUnit;
    double Sum = 0;
    const double* Right = FTables->Correct.data();
    for (const auto& [X, Count] : FCorrectTerms) {
        const double T = std::clamp(Base + Scale * X, 0.0, Last - 1e-9); // table position
        const auto K = static_cast<std::size_t>(T);
        Sum += Count * (Right[K] + (T - static_cast<double>(K)) * (Right[K + 1] - Right[K]));
    }
    const double* Wrong = FTables->Wrong.data();
    for (const auto& [X, Count] : FWrongTerms) {
        const double Raw = Base + Scale * X;
        const double T = std::clamp(Raw, 0.0, Last - 1e-9);
        const auto K = static_cast<std::size_t>(T);
        const double Beyond = (Raw - T) / TableStepsPerUnit; // > 0 only past the upper end
        Sum += Count * (Wrong[K] + (T - static_cast<double>(K)) * (Wrong[K + 1] - Wrong[K]) +
                        FTables->WrongTailSlope * std::max(Beyond, 0.0));
    }
    return Sum - Prior(W);
}

TFitPoint TPsychometricFitter::Finish(double U, double W, double Value) const {
    TFitPoint P;
    P.U = U;
    P.W = W;
    P.Objective = Value;
    P.AtLowerThreshold = U - FULow < NearLimit;
    P.AtUpperThreshold = FUHigh - U < NearLimit;
    P.AtSlopeLimit = FSettings.FitSlope && (W - FWLow < NearLimit || FWHigh - W < NearLimit);
    return P;
}

// Newton ascent within the box: coordinates on a bound whose gradient points outward are held;
// where the Hessian of the free coordinates is not negative definite it is shifted until it is
// (a trust-region step); every step is backtracked until the objective rises.
TFitPoint TPsychometricFitter::Ascend(double U, double W, const std::vector<TFitPoint>& Known,
                                      bool& Rejoined) const {
    Rejoined = false;
    U = std::clamp(U, FULow, FUHigh);
    W = std::clamp(W, FWLow, FWHigh);
    TDerivatives D = Evaluate(U, W);
    for (int Iteration = 0; Iteration < 100; ++Iteration) {
        const bool FreeU = !(U <= FULow && D.GU < 0) && !(U >= FUHigh && D.GU > 0);
        const bool FreeW = FSettings.FitSlope && !(W <= FWLow && D.GW < 0) && !(W >= FWHigh && D.GW > 0);
        double StepU = 0, StepW = 0;
        if (FreeU && FreeW) {
            // Largest eigenvalue of the Hessian; shift it below zero when needed.
            const double Mean = 0.5 * (D.HUU + D.HWW), Half = 0.5 * (D.HUU - D.HWW);
            const double Largest = Mean + std::sqrt(Half * Half + D.HUW * D.HUW);
            const double Shift = Largest < -1e-9 ? 0.0 : Largest + 1e-3 + std::hypot(D.GU, D.GW);
            const double A = D.HUU - Shift, B = D.HUW, Cc = D.HWW - Shift;
            const double Det = A * Cc - B * B;
            StepU = -(Cc * D.GU - B * D.GW) / Det;
            StepW = -(A * D.GW - B * D.GU) / Det;
        } else if (FreeU) {
            StepU = D.HUU < -1e-9 ? -D.GU / D.HUU : D.GU / (std::fabs(D.HUU) + 1e-3 + std::fabs(D.GU));
        } else if (FreeW) {
            StepW = D.HWW < -1e-9 ? -D.GW / D.HWW : D.GW / (std::fabs(D.HWW) + 1e-3 + std::fabs(D.GW));
        } else {
            break; // both on bounds that the gradient pushes against: a corner maximum
        }
        // Short steps keep an ascent on its own peak: the Newton model reaches no farther.
        const double Length = std::hypot(StepU, StepW);
        if (Length > MaxStep) StepU *= MaxStep / Length, StepW *= MaxStep / Length;
        bool Moved = false;
        double Moved1 = 0, Moved2 = 0;
        for (double Alpha = 1.0; Alpha > 1e-6; Alpha *= 0.25) {
            const double NU = std::clamp(U + Alpha * StepU, FULow, FUHigh);
            const double NW = std::clamp(W + Alpha * StepW, FWLow, FWHigh);
            if (NU == U && NW == W) break;
            const TDerivatives N = Evaluate(NU, NW);
            if (N.Value > D.Value) {
                Moved1 = std::fabs(NU - U), Moved2 = std::fabs(NW - W);
                U = NU, W = NW, D = N;
                Moved = true;
                break;
            }
        }
        if (!Moved || (Moved1 < StepTolerance && Moved2 < StepTolerance)) break;
        // Close to a peak an earlier ascent ended on: it climbs the same peak.
        for (const TFitPoint& End : Known)
            if (std::fabs(End.U - U) < RejoinDistance && std::fabs(End.W - W) < RejoinDistance) {
                Rejoined = true;
                return End;
            }
    }
    return Finish(U, W, D.Value);
}

TFitPoint TPsychometricFitter::Fit() const {
    // Grid columns: both box edges, a point between each edge and the data, and the middles
    // between neighbouring distinct x values.
    auto& Columns = FScratch.Columns;
    auto& Grid = FScratch.Grid;
    Columns.clear();
    Columns.push_back(FULow);
    Columns.push_back(0.5 * (FULow + FX.front()));
    double ClusterEnd = FX.front();
    for (std::size_t I = 1; I < FX.size(); ++I) {
        if (FX[I] - ClusterEnd > ColumnMergeGap) Columns.push_back(0.5 * (ClusterEnd + FX[I]));
        ClusterEnd = FX[I];
    }
    Columns.push_back(0.5 * (FX.back() + FUHigh));
    Columns.push_back(FUHigh);
    const int Rows = FSettings.FitSlope ? SlopeRows : 1;
    const std::size_t NC = Columns.size();
    Grid.assign(static_cast<std::size_t>(Rows) * NC, 0.0);
    double Best = -std::numeric_limits<double>::infinity();
    for (int J = 0; J < Rows; ++J) {
        const double W = Rows > 1 ? FWLow + (FWHigh - FWLow) * J / (Rows - 1) : FWLow;
        for (std::size_t K = 0; K < NC; ++K) {
            const double V = ApproximateObjective(Columns[K], W);
            Grid[static_cast<std::size_t>(J) * NC + K] = V;
            Best = std::max(Best, V);
        }
    }
    // Starts: the best point of every slope row (the ridge of a peak between rows crosses a row
    // near it, where the row's best point lies), and every other grid point that no neighbour
    // beats (a second peak within a row).
    auto& Starts = FScratch.Starts;
    Starts.clear();
    auto& Profile = FScratch.Profile;
    Profile.resize(static_cast<std::size_t>(Rows));
    for (int J = 0; J < Rows; ++J) {
        const double* Row = &Grid[static_cast<std::size_t>(J) * NC];
        Profile[static_cast<std::size_t>(J)] = *std::max_element(Row, Row + NC);
    }
    for (int J = 0; J < Rows; ++J) {
        const double* Row = &Grid[static_cast<std::size_t>(J) * NC];
        std::size_t RowBest = static_cast<std::size_t>(std::max_element(Row, Row + NC) - Row);
        // A row's best point starts an ascent unless a neighbouring row's best is clearly higher
        // (then the ridge rises toward that row, whose start covers it).
        const double Own = Profile[static_cast<std::size_t>(J)];
        if ((J > 0 && Profile[static_cast<std::size_t>(J - 1)] > Own + ProfileTolerance) ||
            (J + 1 < Rows && Profile[static_cast<std::size_t>(J + 1)] > Own + ProfileTolerance))
            RowBest = NC; // none
        for (std::size_t K = 0; K < NC; ++K) {
            const double V = Row[K];
            if (V < Best - StartMargin) continue;
            bool Peak = true;
            for (int DJ = -1; DJ <= 1 && Peak && K != RowBest; ++DJ)
                for (int DK = -1; DK <= 1 && Peak; ++DK) {
                    const int NJ = J + DJ;
                    const long long NK = static_cast<long long>(K) + DK;
                    if ((DJ == 0 && DK == 0) || NJ < 0 || NJ >= Rows || NK < 0 ||
                        NK >= static_cast<long long>(NC))
                        continue;
                    if (Grid[static_cast<std::size_t>(NJ) * NC + static_cast<std::size_t>(NK)] > V)
                        Peak = false;
                }
            if (Peak) Starts.push_back({V, J, K});
        }
    }
    std::sort(Starts.begin(), Starts.end(),
              [](const TStart& A, const TStart& B) { return A.Value > B.Value; });
    TFitPoint Result;
    Result.Objective = -std::numeric_limits<double>::infinity();
    auto& Ends = FScratch.Ends;
    Ends.clear();
    for (std::size_t I = 0; I < Starts.size() && Ends.size() < MaxStarts; ++I) {
        const double U = Columns[Starts[I].Column];
        const double W = Rows > 1 ? FWLow + (FWHigh - FWLow) * Starts[I].Row / (Rows - 1) : FWLow;
        bool Known = false;
        const TFitPoint P = Ascend(U, W, Ends, Known);
        if (Known) continue;
        Ends.push_back(P);
        if (P.Objective > Result.Objective) Result = P;
    }
    return Result;
}

double TPsychometricFitter::LnSlopeSpread(const TFitPoint& Point) const {
    const double H = 0.02, U = Point.U, W = Point.W;
    const double F0 = Objective(U, W);
    const double Fuu = (Objective(U + H, W) - 2 * F0 + Objective(U - H, W)) / (H * H);
    const double Fww = (Objective(U, W + H) - 2 * F0 + Objective(U, W - H)) / (H * H);
    const double Fuw = (Objective(U + H, W + H) - Objective(U + H, W - H) - Objective(U - H, W + H) +
                        Objective(U - H, W - H)) /
                       (4 * H * H);
    double Curvature = Fuu < 0 ? -(Fww - Fuw * Fuw / Fuu) : 0.0;
    const double PriorCurvature = 1.0 / (FSettings.PriorWidth * FSettings.PriorWidth);
    if (!(Curvature > PriorCurvature)) Curvature = PriorCurvature;
    return 1.0 / std::sqrt(Curvature);
}
