// Trains the three microphone-quality models on synthetic room tone and writes their support-vector tables as a
// C++ source file. The header texts are fixed (number of support vectors per class, kernels, rho and the
// probability constants); the trainer picks that many support vectors and fits their coefficients around them.
// Every vector of the quality model carries weight on its own class's side (label 0 above 0, label 1 below). The
// fit stops a weight at 0 rather than let it cross; a vector left there is no support vector, so the trainer moves
// it among the seconds of its class that the other class reaches least and fits again, until none is left at 0.
// It writes nothing when that fails, or when a score model has a row of weight 0.
//
//   QualityModelTrainer <output.cpp>       the tables, from seed 1; prints how material from seed 2 is graded
#include "RoomTone.h"

#include "mqd/Models.h"
#include "mqd/Scoring.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kTrainingSeed = 1;
constexpr uint64_t kCheckSeed = 2;
constexpr int kSecondsPerClass = 500;
constexpr int kPoorVectors = 52; // label 0 comes first
constexpr int kGoodVectors = 49;
constexpr double kQualityGamma = 0.5;
constexpr double kQualityRho = 0.127239;
constexpr double kProbA = -1.10997;
constexpr double kProbB = -0.0663604;
constexpr double kQualityBound = 100;
constexpr double kScoreGamma = 5;
constexpr double kScore1Rho = -3.29714;
constexpr double kScore2Rho = -3.03965;
constexpr double kScoreBound = 5;
constexpr double kLowestProbability = 0.0227;
constexpr double kHighestProbability = 0.9903;
constexpr double kGoodThreshold = 0.32;
// A quality vector weighing less than this moves no decision value by more than this much: it counts as idle.
constexpr double kLeastQualityWeight = 1e-3;
constexpr int kSelectionRounds = 30;

using Vector = std::vector<double>;

Vector Features(const std::vector<short>& samples)
{
    MQDState state{};
    double mean = 0;
    bool silent = true;
    MQDListenerSilenceDetection(samples.data(), static_cast<int>(samples.size()), &mean, &silent);
    MQDListenerFeatures(samples.data(), static_cast<int>(samples.size()), roomtone::kRate, mean, &state);
    return Vector(state.features, state.features + kMqdFeatureCount);
}

std::vector<Vector> Material(roomtone::Random& random, bool good, int count)
{
    std::vector<Vector> features;
    features.reserve(count);
    for (int i = 0; i < count; ++i)
        features.push_back(Features(good ? roomtone::GoodSecond(random) : roomtone::PoorSecond(random)));
    return features;
}

double Distance2(const Vector& a, const Vector& b)
{
    double total = 0;
    for (size_t i = 0; i < a.size(); ++i)
        total += (a[i] - b[i]) * (a[i] - b[i]);
    return total;
}

double Rbf(double gamma, const Vector& a, const Vector& b)
{
    return std::exp(-gamma * Distance2(a, b));
}

// k samples that cover the set: k-means from a farthest-point start, each centre replaced by its nearest sample.
// Gives their indices in the set.
std::vector<size_t> RepresentativeIndices(const std::vector<Vector>& set, int k)
{
    std::vector<Vector> centres{set.front()};
    while (static_cast<int>(centres.size()) < k) {
        size_t farthest = 0;
        double best = -1;
        for (size_t i = 0; i < set.size(); ++i) {
            double nearest = std::numeric_limits<double>::infinity();
            for (const Vector& c : centres)
                nearest = std::min(nearest, Distance2(set[i], c));
            if (nearest > best) {
                best = nearest;
                farthest = i;
            }
        }
        centres.push_back(set[farthest]);
    }
    std::vector<int> owner(set.size());
    for (int round = 0; round < 20; ++round) {
        for (size_t i = 0; i < set.size(); ++i) {
            double best = std::numeric_limits<double>::infinity();
            for (int c = 0; c < k; ++c) {
                const double d = Distance2(set[i], centres[c]);
                if (d < best) {
                    best = d;
                    owner[i] = c;
                }
            }
        }
        for (int c = 0; c < k; ++c) {
            Vector mean(set.front().size(), 0.0);
            int members = 0;
            for (size_t i = 0; i < set.size(); ++i) {
                if (owner[i] != c)
                    continue;
                for (size_t f = 0; f < mean.size(); ++f)
                    mean[f] += set[i][f];
                ++members;
            }
            if (members == 0)
                continue;
            for (double& v : mean)
                v /= members;
            centres[c] = mean;
        }
    }
    std::vector<size_t> chosen;
    std::vector<bool> taken(set.size(), false);
    for (const Vector& centre : centres) {
        size_t nearest = 0;
        double best = std::numeric_limits<double>::infinity();
        for (size_t i = 0; i < set.size(); ++i) {
            const double d = Distance2(set[i], centre);
            if (!taken[i] && d < best) {
                best = d;
                nearest = i;
            }
        }
        taken[nearest] = true;
        chosen.push_back(nearest);
    }
    return chosen;
}

std::vector<Vector> Representatives(const std::vector<Vector>& set, int k)
{
    std::vector<Vector> chosen;
    for (const size_t i : RepresentativeIndices(set, k))
        chosen.push_back(set[i]);
    return chosen;
}

// Probability of label 0 (the poor microphone) for a decision value, as the model's constants give it.
double PoorProbability(double decision)
{
    return 1 / (1 + std::exp(kProbA * decision + kProbB));
}

// Kernel values of every sample (rows) against every chosen sample (columns), from the samples' own kernel.
std::vector<Vector> Columns(const std::vector<Vector>& gram, const std::vector<size_t>& chosen)
{
    std::vector<Vector> kernel(gram.size(), Vector(chosen.size()));
    for (size_t i = 0; i < gram.size(); ++i)
        for (size_t j = 0; j < chosen.size(); ++j)
            kernel[i][j] = gram[i][chosen[j]];
    return kernel;
}

// How the loss changes for each sample's decision value.
double LossSlope(double decision, int label)
{
    return -kProbA * (PoorProbability(decision) - (label == 0 ? 1.0 : 0.0));
}

// Coefficients within their signs and bounds (0 included: the projection needs a closed set) that minimise the
// cross-entropy of the fixed sigmoid. The first kPoorVectors columns belong to label 0.
Vector FitQuality(const std::vector<Vector>& kernel, const std::vector<int>& labels)
{
    const size_t m = kernel.front().size();
    Vector c(m);
    for (size_t j = 0; j < m; ++j)
        c[j] = j < kPoorVectors ? 1.0 : -1.0;
    Vector moment(m, 0.0), velocity(m, 0.0);
    constexpr double kRate = 0.5, kBeta1 = 0.9, kBeta2 = 0.999, kRidge = 1e-4;
    for (int step = 1; step <= 4000; ++step) {
        Vector gradient(m, 0.0);
        for (size_t i = 0; i < kernel.size(); ++i) {
            double decision = -kQualityRho;
            for (size_t j = 0; j < m; ++j)
                decision += c[j] * kernel[i][j];
            const double dLoss = LossSlope(decision, labels[i]);
            for (size_t j = 0; j < m; ++j)
                gradient[j] += dLoss * kernel[i][j] / static_cast<double>(kernel.size());
        }
        for (size_t j = 0; j < m; ++j) {
            gradient[j] += kRidge * c[j];
            moment[j] = kBeta1 * moment[j] + (1 - kBeta1) * gradient[j];
            velocity[j] = kBeta2 * velocity[j] + (1 - kBeta2) * gradient[j] * gradient[j];
            const double mHat = moment[j] / (1 - std::pow(kBeta1, step));
            const double vHat = velocity[j] / (1 - std::pow(kBeta2, step));
            c[j] -= kRate * mHat / (std::sqrt(vHat) + 1e-12);
            c[j] = j < kPoorVectors ? std::clamp(c[j], 0.0, kQualityBound) : std::clamp(c[j], -kQualityBound, 0.0);
        }
    }
    return c;
}

bool OnItsSide(size_t j, double c)
{
    return j < kPoorVectors ? c >= kLeastQualityWeight : c <= -kLeastQualityWeight;
}

struct QualityFit {
    std::vector<size_t> chosen; // indices into the samples, label 0 first
    Vector coefficients;
    int rounds = 0;
    int replaced = 0;
};

// Fits the coefficients; a vector whose weight stays at 0 is one where the seconds of the other class outweigh its
// own. Each such vector is put in a new place among the seconds of its class that the other class reaches least (an
// exposure, the kernel mass of the other class there, no greater than the median of its class) and where weight of
// its class's sign would still lower the loss (at weight 0 the loss changes by the sum over the seconds of their
// own slope times their kernel value); of those, the one farthest from every vector, so that the new ones spread
// over their class instead of piling up. Then fits again, until no vector is idle: empty when that takes more than
// kSelectionRounds rounds.
QualityFit SelectQuality(const std::vector<Vector>& samples, const std::vector<int>& labels, std::vector<size_t> chosen)
{
    const size_t n = samples.size();
    std::vector<Vector> gram(n, Vector(n));
    for (size_t i = 0; i < n; ++i)
        for (size_t k = 0; k < n; ++k)
            gram[i][k] = Rbf(kQualityGamma, samples[i], samples[k]);
    Vector exposure(n, 0.0);
    double median[2];
    for (const int label : {0, 1}) {
        Vector ofClass;
        for (size_t i = 0; i < n; ++i) {
            if (labels[i] != label)
                continue;
            for (size_t k = 0; k < n; ++k)
                if (labels[k] != label)
                    exposure[i] += gram[k][i];
            ofClass.push_back(exposure[i]);
        }
        std::nth_element(ofClass.begin(), ofClass.begin() + ofClass.size() / 2, ofClass.end());
        median[label] = ofClass[ofClass.size() / 2];
    }

    QualityFit fit;
    for (fit.rounds = 1; fit.rounds <= kSelectionRounds; ++fit.rounds) {
        const std::vector<Vector> kernel = Columns(gram, chosen);
        fit.coefficients = FitQuality(kernel, labels);
        std::vector<size_t> idle;
        for (size_t j = 0; j < chosen.size(); ++j)
            if (!OnItsSide(j, fit.coefficients[j]))
                idle.push_back(j);
        if (idle.empty()) {
            fit.chosen = chosen;
            return fit;
        }
        Vector slope(n, 0.0);
        for (size_t k = 0; k < n; ++k) {
            double decision = -kQualityRho;
            for (size_t j = 0; j < chosen.size(); ++j)
                decision += fit.coefficients[j] * kernel[k][j];
            slope[k] = LossSlope(decision, labels[k]) / static_cast<double>(n);
        }
        std::vector<size_t> candidates;
        for (size_t i = 0; i < n; ++i) {
            if (exposure[i] > median[labels[i]] || std::find(chosen.begin(), chosen.end(), i) != chosen.end())
                continue;
            double dLoss = 0;
            for (size_t k = 0; k < n; ++k)
                dLoss += slope[k] * gram[k][i];
            if (labels[i] == 0 ? dLoss < 0 : dLoss > 0)
                candidates.push_back(i);
        }
        for (const size_t j : idle) {
            const int label = j < kPoorVectors ? 0 : 1;
            size_t farthest = n;
            double best = -1;
            for (const size_t i : candidates) {
                if (labels[i] != label || std::find(chosen.begin(), chosen.end(), i) != chosen.end())
                    continue;
                double nearest = std::numeric_limits<double>::infinity();
                for (size_t v = 0; v < chosen.size(); ++v)
                    if (v != j)
                        nearest = std::min(nearest, Distance2(samples[i], samples[chosen[v]]));
                if (nearest > best) {
                    best = nearest;
                    farthest = i;
                }
            }
            if (farthest == n)
                return {};
            chosen[j] = farthest;
            ++fit.replaced;
        }
    }
    return {};
}

// Least squares with a ridge, by Gaussian elimination on the normal equations.
Vector SolveRidge(const std::vector<Vector>& kernel, const Vector& target, double ridge)
{
    const size_t n = kernel.size();
    const size_t m = kernel.front().size();
    std::vector<Vector> a(m, Vector(m + 1, 0.0));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < m; ++j) {
            for (size_t k = 0; k < m; ++k)
                a[j][k] += kernel[i][j] * kernel[i][k];
            a[j][m] += kernel[i][j] * target[i];
        }
    for (size_t j = 0; j < m; ++j)
        a[j][j] += ridge;
    for (size_t col = 0; col < m; ++col) {
        size_t pivot = col;
        for (size_t r = col + 1; r < m; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col]))
                pivot = r;
        std::swap(a[col], a[pivot]);
        for (size_t r = col + 1; r < m; ++r) {
            const double factor = a[r][col] / a[col][col];
            for (size_t k = col; k <= m; ++k)
                a[r][k] -= factor * a[col][k];
        }
    }
    Vector c(m, 0.0);
    for (size_t r = m; r-- > 0;) {
        double value = a[r][m];
        for (size_t k = r + 1; k < m; ++k)
            value -= a[r][k] * c[k];
        c[r] = value / a[r][r];
    }
    return c;
}

// The least-squares fit with the smallest ridge, from a fixed ladder, whose coefficients stay within the bound;
// empty when no step keeps them there.
Vector FitRegression(const std::vector<Vector>& kernel, const Vector& target, double bound)
{
    // 1e-6 doubled up to the last step below 1e6.
    constexpr int kRidgeSteps = 40;
    for (int step = 0; step < kRidgeSteps; ++step) {
        Vector c = SolveRidge(kernel, target, std::ldexp(1e-6, step));
        if (std::all_of(c.begin(), c.end(), [&](double v) { return std::fabs(v) <= bound; }))
            return c;
    }
    return {};
}

// Every row of a regression model must weigh something, or it is no support vector.
bool AllWeighed(const Vector& coefficients)
{
    return !coefficients.empty() &&
           std::none_of(coefficients.begin(), coefficients.end(), [](double c) { return c == 0; });
}

double Mos(double probability)
{
    return 1 + 4 * probability;
}

std::vector<double> Table(const Vector& coefficients, const std::vector<Vector>& vectors)
{
    std::vector<double> table;
    for (size_t j = 0; j < vectors.size(); ++j) {
        table.push_back(coefficients[j]);
        table.insert(table.end(), vectors[j].begin(), vectors[j].end());
    }
    return table;
}

void WriteTable(std::ostream& out, const char* name, const char* rows, const char* columns,
                const std::vector<double>& table, size_t width)
{
    out << "const double " << name << "[" << rows << " * " << columns << "] = {\n";
    for (size_t i = 0; i < table.size(); i += width) {
        out << "   ";
        for (size_t k = i; k < i + width; ++k)
            out << ' ' << table[k] << ',';
        out << '\n';
    }
    out << "};\n";
}

double QualityOf(const svm_model* model, const Vector& features)
{
    svm_node nodes[kMqdFeatureCount + 1];
    for (int i = 0; i < kMqdFeatureCount; ++i)
        nodes[i] = {i + 1, features[i]};
    nodes[kMqdFeatureCount] = {-1, 0.0};
    double estimates[2];
    MQDListenerSVM_predict_probability(model, nodes, estimates);
    return estimates[1];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <output.cpp>\n";
        return 2;
    }
    roomtone::Random training(kTrainingSeed);
    const std::vector<Vector> good = Material(training, true, kSecondsPerClass);
    const std::vector<Vector> poor = Material(training, false, kSecondsPerClass);

    // Quality: 52 vectors of the poor microphone (label 0), then 49 of the good one, starting from those that
    // cover each class.
    std::vector<Vector> samples = poor;
    samples.insert(samples.end(), good.begin(), good.end());
    std::vector<int> labels(poor.size(), 0);
    labels.insert(labels.end(), good.size(), 1);
    std::vector<size_t> start = RepresentativeIndices(poor, kPoorVectors);
    for (const size_t i : RepresentativeIndices(good, kGoodVectors))
        start.push_back(poor.size() + i);
    const QualityFit fit = SelectQuality(samples, labels, start);
    if (fit.chosen.empty()) {
        std::cerr << "no choice of quality vectors leaves each one weighed on its class's side\n";
        return 1;
    }
    const Vector& qualityCoefficients = fit.coefficients;
    std::vector<Vector> qualityVectors;
    for (const size_t i : fit.chosen)
        qualityVectors.push_back(samples[i]);
    const std::vector<double> qualityTable = Table(qualityCoefficients, qualityVectors);
    svm_model* quality = MQDListenerSVM_load_model(kQualityModelHeader, qualityTable.data());

    // First score: from the quality probability to an opinion score from 1 to 5, rising with it.
    std::vector<Vector> score1Vectors;
    score1Vectors.reserve(kScore1ModelRows);
    for (int j = 0; j < kScore1ModelRows; ++j)
        score1Vectors.push_back(
            {kLowestProbability + (kHighestProbability - kLowestProbability) * j / (kScore1ModelRows - 1)});
    std::vector<Vector> grid;
    Vector score1Target;
    for (int i = 0; i <= 200; ++i) {
        grid.push_back({i / 200.0});
        score1Target.push_back(Mos(i / 200.0) + kScore1Rho);
    }
    std::vector<Vector> score1Kernel(grid.size(), Vector(score1Vectors.size()));
    for (size_t i = 0; i < grid.size(); ++i)
        for (size_t j = 0; j < score1Vectors.size(); ++j)
            score1Kernel[i][j] = Rbf(kScoreGamma, grid[i], score1Vectors[j]);
    const Vector score1Coefficients = FitRegression(score1Kernel, score1Target, kScoreBound);

    // Second score: the same opinion score from the fourteen features.
    std::vector<Vector> score2Vectors = Representatives(poor, kScore2ModelRows / 2 + 1);
    const std::vector<Vector> goodScore2 = Representatives(good, kScore2ModelRows / 2);
    score2Vectors.insert(score2Vectors.end(), goodScore2.begin(), goodScore2.end());
    Vector score2Target;
    std::vector<Vector> score2Kernel(samples.size(), Vector(score2Vectors.size()));
    for (size_t i = 0; i < samples.size(); ++i) {
        score2Target.push_back(Mos(QualityOf(quality, samples[i])) + kScore2Rho);
        for (size_t j = 0; j < score2Vectors.size(); ++j)
            score2Kernel[i][j] = Rbf(kScoreGamma, samples[i], score2Vectors[j]);
    }
    const Vector score2Coefficients = FitRegression(score2Kernel, score2Target, kScoreBound);
    if (!AllWeighed(score1Coefficients) || !AllWeighed(score2Coefficients)) {
        std::cerr << "a score model has no fit within +-" << kScoreBound << " that weighs every row\n";
        return 1;
    }

    std::ofstream out(argv[1]);
    out << std::setprecision(17);
    out << "// Support vectors of the microphone-quality models, written by tools/QualityModelTrainer.cpp from\n"
           "// synthetic room tone. Do not edit: run the trainer again.\n"
           "#include \"mqd/Models.h\"\n\n"
           "// clang-format off\n";
    WriteTable(out, "quality_model_table", "kQualityModelRows", "kQualityModelColumns", qualityTable,
               kQualityModelColumns);
    out << '\n';
    WriteTable(out, "score1_model_table", "kScore1ModelRows", "kScore1ModelColumns",
               Table(score1Coefficients, score1Vectors), kScore1ModelColumns);
    out << '\n';
    WriteTable(out, "score2_model_table", "kScore2ModelRows", "kScore2ModelColumns",
               Table(score2Coefficients, score2Vectors), kScore2ModelColumns);
    out << "// clang-format on\n";
    if (!out) {
        std::cerr << "cannot write " << argv[1] << '\n';
        return 1;
    }

    // How material from another seed is graded.
    roomtone::Random check(kCheckSeed);
    int goodPassed = 0, poorCaught = 0;
    for (const Vector& f : Material(check, true, 300))
        goodPassed += QualityOf(quality, f) >= kGoodThreshold;
    for (const Vector& f : Material(check, false, 300))
        poorCaught += QualityOf(quality, f) < kGoodThreshold;
    int atBound = 0, above = 0, below = 0;
    for (const double c : qualityCoefficients) {
        atBound += std::fabs(c) == kQualityBound;
        above += c > 0;
        below += c < 0;
    }
    std::cout << "good seconds at or above " << kGoodThreshold << ": " << goodPassed / 3.0 << " %\n"
              << "poor seconds below it: " << poorCaught / 3.0 << " %\n"
              << "quality coefficients above 0: " << above << ", below 0: " << below << " (" << fit.replaced
              << " vectors replaced in " << fit.rounds << " rounds)\n"
              << "quality coefficients at the bound: " << atBound << '\n';
    MQDListenerSVM_free_and_destroy_model(&quality);
    return 0;
}
