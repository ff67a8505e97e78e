/*
 * Builds libsvm models in memory from a one-line text header and a table of doubles, and passes
 * predictions on to libsvm. MQDListenerSVM_load_model copies the header, has ReadHeader parse it,
 * checks it with IsUsable and then turns the table's rows into support vectors. The model's memory
 * comes from calloc, because libsvm's own routine later releases it with free. A load that fails
 * midway goes through FreeModel and yields null.
 */
#include "mqd/Models.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

// The counts must agree with the table loaded beside it: 101 vectors of 14 features take 101 rows
// of 15 doubles. The per-class counts 52 and 49 add up to total_sv, as IsUsable demands.
const char* const kQualityModelHeader =
    "svm_type c_svc kernel_type rbf gamma 0.5 nr_class 2 total_sv 101 feat_dim 14 rho 0.127239 label 0 1 probA "
    "-1.10997 probB -0.0663604 nr_sv 52 49 SV";
// Two classes are given for a regression model too, so that PairCount yields the one rho value
// that is read.
const char* const kScore1ModelHeader =
    "svm_type nu_svr kernel_type rbf gamma 5 nr_class 2 total_sv 140 feat_dim 1 rho -3.29714 SV";
const char* const kScore2ModelHeader =
    "svm_type nu_svr kernel_type rbf gamma 5 nr_class 2 total_sv 275 feat_dim 14 rho -3.03965 SV";

namespace {

// A name's position becomes the svm_type number, so the order must stay that of libsvm's
// enumeration. The same goes for the kernel names below.
constexpr const char* kSvmTypes[] = {"c_svc", "nu_svc", "one_class", "epsilon_svr", "nu_svr"};
constexpr const char* kKernelTypes[] = {"linear", "polynomial", "rbf", "sigmoid", "precomputed"};
constexpr const char* kBlanks = " \t\n\r";

// Reads numbers in the "C" locale on this thread only, whatever the process uses.
class CLocaleScope {
public:
    CLocaleScope() : m_locale(newlocale(LC_ALL_MASK, "C", nullptr))
    {
        // uselocale returns the locale that was in force, which the destructor puts back. If
        // newlocale failed, nothing is switched and nothing is restored.
        if (m_locale)
            m_saved = uselocale(m_locale);
    }
    ~CLocaleScope()
    {
        if (m_locale) {
            // The thread must leave the locale before it is freed.
            uselocale(m_saved);
            freelocale(m_locale);
        }
    }
    // A copy would restore and free the same locale twice.
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t m_locale;
    locale_t m_saved = nullptr;
};

class Tokens {
public:
    explicit Tokens(char* text) : m_next(text) {}

    // The very first token may also end at ':' or a tab.
    const char* Next()
    {
        const char* delimiters = m_first ? " \t\n\r:" : kBlanks;
        m_first = false;
        // strtok_r wants the text on the first call only and null afterwards, when m_save holds
        // the position. It writes terminators into the text, which therefore has to be writable.
        char* start = std::exchange(m_next, nullptr);
        return strtok_r(start, delimiters, &m_save);
    }

    bool Int(int& value)
    {
        const char* token = Next();
        if (!token)
            return false;
        char* end = nullptr;
        const long parsed = std::strtol(token, &end, 10);
        value = static_cast<int>(parsed);
        // The whole token must be a number: "52" passes, while "52x" and "5.2" fail.
        return end != token && *end == '\0';
    }

    bool Double(double& value)
    {
        const char* token = Next();
        if (!token)
            return false;
        char* end = nullptr;
        value = std::strtod(token, &end);
        return end != token && *end == '\0';
    }

private:
    char* m_next;
    char* m_save = nullptr;
    bool m_first = true;
};

template <typename T>
bool ReadList(Tokens& tokens, T*& target, int count, bool (Tokens::*read)(T&))
{
    // A key that appears twice replaces its earlier list instead of leaking it. A count below 1
    // leaves the list null and still succeeds; whether the list was needed is for IsUsable to
    // decide. If an entry fails to parse, the array stays with the model and FreeModel releases
    // it.
    std::free(target);
    target = nullptr;
    if (count < 1)
        return true;
    target = static_cast<T*>(std::calloc(count, sizeof(T)));
    if (!target)
        return false;
    for (int i = 0; i < count; ++i) {
        if (!(tokens.*read)(target[i]))
            return false;
    }
    return true;
}

int IndexOf(const char* const (&names)[5], const char* name)
{
    for (int i = 0; i < 5; ++i) {
        if (std::strcmp(names[i], name) == 0)
            return i;
    }
    return -1;
}

// One value for each pair of classes: 2 classes give 1 and 3 give 3. Before nr_class has been read
// the zeroed model gives 0, so that key must precede rho, label, probA, probB and nr_sv in the
// header.
int PairCount(const svm_model* model)
{
    return model->nr_class * (model->nr_class - 1) / 2;
}

bool IsClassifier(const svm_model* model)
{
    return model->param.svm_type == C_SVC || model->param.svm_type == NU_SVC;
}

// As my_read_model_header; also gives the header's feature count, for which the record has no field.
bool ReadHeader(char* text, svm_model* model, int& featDim)
{
    Tokens tokens(text);
    featDim = 0;
    while (const char* key = tokens.Next()) {
        const std::string_view name(key);
        bool ok = true;
        if (name == "svm_type") {
            const char* value = tokens.Next();
            const int index = value ? IndexOf(kSvmTypes, value) : -1;
            if (index < 0) {
                std::fprintf(stderr, "unknown svm type.\n");
                return false;
            }
            model->param.svm_type = index;
        } else if (name == "kernel_type") {
            const char* value = tokens.Next();
            const int index = value ? IndexOf(kKernelTypes, value) : -1;
            if (index < 0) {
                std::fprintf(stderr, "unknown kernel function.\n");
                return false;
            }
            model->param.kernel_type = index;
        } else if (name == "degree") {
            ok = tokens.Int(model->param.degree);
        } else if (name == "gamma") {
            ok = tokens.Double(model->param.gamma);
        } else if (name == "coef0") {
            ok = tokens.Double(model->param.coef0);
        } else if (name == "nr_class") {
            ok = tokens.Int(model->nr_class);
        } else if (name == "total_sv") {
            ok = tokens.Int(model->l);
        } else if (name == "feat_dim") {
            ok = tokens.Int(featDim);
        } else if (name == "rho") {
            ok = ReadList(tokens, model->rho, PairCount(model), &Tokens::Double);
        } else if (name == "label") {
            ok = ReadList(tokens, model->label, model->nr_class, &Tokens::Int);
        } else if (name == "probA") {
            ok = ReadList(tokens, model->probA, PairCount(model), &Tokens::Double);
        } else if (name == "probB") {
            ok = ReadList(tokens, model->probB, PairCount(model), &Tokens::Double);
        } else if (name == "nr_sv") {
            ok = ReadList(tokens, model->nSV, model->nr_class, &Tokens::Int);
        } else if (name == "SV") {
            // The SV key is the only successful end; a header that runs out before it is refused.
            return true;
        } else {
            std::fprintf(stderr, "unknown text in model file: [%s]\n", key);
            return false;
        }
        if (!ok)
            return false;
    }
    return false;
}

// Prediction reads rho, and for a classifier the labels and per-class counts, as if two classes were there.
bool IsUsable(const svm_model* model, int featDim)
{
    if (model->nr_class < 2 || !model->rho || model->l < 1 || featDim < 1)
        return false;
    if (!IsClassifier(model))
        return true;
    if (!model->label || !model->nSV)
        return false;
    long total = 0;
    for (int i = 0; i < 2; ++i) {
        if (model->nSV[i] < 0)
            return false;
        total += model->nSV[i];
    }
    // libsvm walks the coefficients by these per-class counts, so a sum above l would take it past
    // the end of the arrays.
    return total == model->l;
}

// Also takes a half-built model: the record starts zeroed, free ignores null, and the inner
// pointers are followed only when their outer array exists.
void FreeModel(svm_model* model)
{
    if (!model)
        return;
    std::free(model->rho);
    std::free(model->probA);
    std::free(model->probB);
    std::free(model->label);
    std::free(model->nSV);
    if (model->sv_coef) {
        std::free(model->sv_coef[0]);
        std::free(model->sv_coef);
    }
    if (model->SV) {
        std::free(model->SV[0]);
        std::free(model->SV);
    }
    std::free(model);
}

} // namespace

// The text is cut up in place, so it must be writable. Lists read before a failure stay in the
// model, and the caller has to release them.
bool my_read_model_header(char* text, svm_model* model)
{
    int featDim = 0;
    return ReadHeader(text, model, featDim);
}

// The table's length is not passed, so it must really hold total_sv rows of feat_dim + 1 doubles,
// as the header states.
svm_model* MQDListenerSVM_load_model(const char* header, const double* table)
{
    if (!header)
        return nullptr;
    std::unique_ptr<char, decltype(&std::free)> copy(strdup(header), &std::free);
    if (!copy)
        return nullptr;
    // Under a locale with a decimal comma, strtod would stop at the point in "0.5" and the header
    // would be refused.
    CLocaleScope locale;
    auto* model = static_cast<svm_model*>(std::calloc(1, sizeof(svm_model)));
    if (!model)
        return nullptr;

    int featDim = 0;
    const bool read = ReadHeader(copy.get(), model, featDim);
    if (!read || !IsUsable(model, featDim) || !table) {
        if (read)
            std::fprintf(stderr, "incomplete model header.\n");
        std::fprintf(stderr, "ERROR: fscanf failed to read model\n");
        FreeModel(model);
        return nullptr;
    }

    // A header with more classes is cut down to two, which matches the single row of coefficients
    // allocated below.
    model->nr_class = 2;
    const int l = model->l;
    const int d = featDim;
    model->sv_coef = static_cast<double**>(std::calloc(1, sizeof(double*)));
    // NOLINTNEXTLINE(bugprone-sizeof-expression): an array of pointers, one to each support vector.
    model->SV = static_cast<svm_node**>(std::calloc(l, sizeof(svm_node*)));
    // One block holds the nodes of all vectors, each with d features and an end mark: 14 features
    // and 101 vectors need 15 * 101 = 1515 nodes.
    auto* nodes = static_cast<svm_node*>(std::calloc(static_cast<size_t>(d + 1) * l, sizeof(svm_node)));
    if (model->sv_coef)
        model->sv_coef[0] = static_cast<double*>(std::calloc(l, sizeof(double)));
    if (!model->sv_coef || !model->sv_coef[0] || !model->SV || !nodes) {
        // The nodes are not attached to the model yet, so FreeModel would not find them.
        std::free(nodes);
        FreeModel(model);
        return nullptr;
    }
    // The first vector's nodes start the block, which FreeModel releases through it.
    model->SV[0] = nodes;
    svm_node* next = nodes;
    for (int j = 0; j < l; ++j) {
        // A row is the coefficient followed by d features; with d = 14, vector 2 starts at
        // table[30].
        const double* row = table + static_cast<size_t>(d + 1) * j;
        model->SV[j] = next;
        model->sv_coef[0][j] = row[0];
        // Feature indices start at 1 and the index -1 ends a vector, as libsvm expects. Zero
        // features are stored like the others, so each vector takes exactly d + 1 nodes.
        for (int t = 0; t < d; ++t)
            *next++ = {t + 1, row[1 + t]};
        *next++ = {-1, 0.0};
    }
    // Tells libsvm that the node block belongs to the model, so that it frees the block through
    // SV[0].
    model->free_sv = 1;
    return model;
}

// x must end with a node of index -1. estimates needs room for two values and is filled only for a
// classifier with probA and probB; other models just return their prediction.
double MQDListenerSVM_predict_probability(const svm_model* model, const svm_node* x, double* estimates)
{
    return svm_predict_probability(model, x, estimates);
}

// One value is written to values, as there is one pair of classes. The return value is the label
// for a classifier and the estimate itself for a regression.
double MQDListenerSVM_predict_values(const svm_model* model, const svm_node* x, double* values)
{
    return svm_predict_values(model, x, values);
}

// Takes the pointer's address because libsvm sets the caller's pointer to null after freeing the
// model.
void MQDListenerSVM_free_and_destroy_model(svm_model** model)
{
    svm_free_and_destroy_model(model);
}
