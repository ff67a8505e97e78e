/*
 * Checks the SVM models that MQDListenerSVM_load_model builds from a header text and a table of
 * doubles. The held models are loaded to compare their header values, the signs and sizes of their
 * weights and the range of one score's predictions. Small handwritten headers over kTable then
 * cover locale, table layout and refusal. Each test loads its own models, and the Model handle
 * frees them at the end of their scope. Only the locale test changes process-wide state, LOCPATH
 * and LC_NUMERIC, and it has to put both back.
 */
#include "mqd/Models.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

// unique_ptr skips the deleter for a null pointer, so a refused load never reaches it. The free
// function takes the address of a pointer, here that of the by-value parameter.
struct ModelDeleter {
    void operator()(svm_model* model) const { MQDListenerSVM_free_and_destroy_model(&model); }
};
using Model = std::unique_ptr<svm_model, ModelDeleter>;

// Two rows of three, the weight first and then two feature values: row 1 has weight -1.5 and
// features 0.75 and 0.125.
const double kTable[2 * 3] = {1.5, 0.25, -0.5, -1.5, 0.75, 0.125};

extern "C" char** environ;

/// A German locale compiled into a private folder, so that no machine needs one installed: while it exists,
/// setlocale finds "de_DE" there and nowhere else. Needs localedef and the locale sources of the locales package.
class CommaLocale {
public:
    static constexpr const char* kName = "de_DE";

    // The constructor can't report failure except through Built(), and LOCPATH is changed even if
    // the build failed, so check Built() before relying on the locale.
    CommaLocale()
    {
        // Copied into a string because the pointer from getenv may not survive the setenv below.
        if (const char* previous = std::getenv("LOCPATH"))
            m_previousPath = previous;
        const std::string output = m_folder.File(kName);
        const char* argv[] = {"localedef", "-i", kName, "-f", "ISO-8859-1", output.c_str(), nullptr};
        pid_t pid = 0;
        int status = 0;
        // The chain waits only for a child that was started, and counts one ended by a signal as a
        // failure, since WEXITSTATUS means something only after WIFEXITED.
        m_built = posix_spawnp(&pid, "localedef", nullptr, nullptr, const_cast<char**>(argv), environ) == 0 &&
                  waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        setenv("LOCPATH", m_folder.Path().c_str(), 1);
    }
    // The body runs before m_folder is destroyed, so LOCPATH stops naming the folder while it
    // still exists.
    ~CommaLocale()
    {
        if (m_previousPath)
            setenv("LOCPATH", m_previousPath->c_str(), 1);
        else
            unsetenv("LOCPATH");
    }
    // A copy would restore LOCPATH a second time, possibly while the other object still needs it.
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool Built() const { return m_built; }

private:
    test::TempDir m_folder;
    // Empty optional means LOCPATH was unset, which differs from set to an empty string; the
    // destructor restores either state.
    std::optional<std::string> m_previousPath;
    bool m_built = false;
};

} // namespace

TEST(ModelsTest, HeldHeadersLoad)
{
    const Model quality(MQDListenerSVM_load_model(kQualityModelHeader, quality_model_table));
    ASSERT_TRUE(quality);
    EXPECT_EQ(quality->param.svm_type, C_SVC);
    EXPECT_EQ(quality->param.kernel_type, RBF);
    EXPECT_EQ(quality->param.gamma, 0.5);
    EXPECT_EQ(quality->nr_class, 2);
    EXPECT_EQ(quality->l, 101);
    EXPECT_EQ(quality->label[0], 0);
    EXPECT_EQ(quality->label[1], 1);
    // The class counts add up to the vector count: 52 + 49 = 101.
    EXPECT_EQ(quality->nSV[0], 52);
    EXPECT_EQ(quality->nSV[1], 49);
    EXPECT_EQ(quality->rho[0], 0.127239);
    EXPECT_EQ(quality->probA[0], -1.10997);
    EXPECT_EQ(quality->probB[0], -0.0663604);
    // Slot 13 holds the last of 14 features, as indices start at 1; the -1 in the next slot ends
    // the row.
    EXPECT_EQ(quality->SV[100][13].index, 14);
    EXPECT_EQ(quality->SV[100][14].index, -1);
    // Entry 0 of the table is the first row's weight, so its first feature is entry 1.
    EXPECT_EQ(quality->SV[0][0].value, quality_model_table[1]);

    const Model score1(MQDListenerSVM_load_model(kScore1ModelHeader, score1_model_table));
    ASSERT_TRUE(score1);
    EXPECT_EQ(score1->param.svm_type, NU_SVR);
    EXPECT_EQ(score1->l, 140);
    EXPECT_EQ(score1->SV[139][1].index, -1);
    EXPECT_EQ(score1->rho[0], -3.29714);
    const Model score2(MQDListenerSVM_load_model(kScore2ModelHeader, score2_model_table));
    ASSERT_TRUE(score2);
    EXPECT_EQ(score2->l, 275);
    EXPECT_EQ(score2->SV[274][14].index, -1);
    EXPECT_EQ(score2->rho[0], -3.03965);
    // With one feature a row takes two entries, so 2 * j + 1 picks the feature and skips the
    // weight.
    for (int j = 0; j < 140; ++j) {
        EXPECT_GE(score1_model_table[2 * j + 1], 0.0227);
        EXPECT_LE(score1_model_table[2 * j + 1], 0.9903);
    }
}

// A weight of 0 makes a row no support vector, and a classifier's rows weigh on their class's side: as many rows as
// its text counts for each class, in label order, above 0 for the first label and below 0 for the second.
TEST(ModelsTest, EveryHeldRowIsASupportVectorOnItsClassSide)
{
    const struct {
        const char* name;
        const char* header;
        const double* table;
        int rows;
        // Largest weight magnitude accepted; a weight equal to it still passes.
        double bound;
    } models[] = {
        {"quality", kQualityModelHeader, quality_model_table, kQualityModelRows, 100},
        {"first score", kScore1ModelHeader, score1_model_table, kScore1ModelRows, 5},
        {"second score", kScore2ModelHeader, score2_model_table, kScore2ModelRows, 5},
    };
    for (const auto& m : models) {
        const Model model(MQDListenerSVM_load_model(m.header, m.table));
        ASSERT_TRUE(model) << m.name;
        ASSERT_EQ(model->l, m.rows) << m.name << ": the text counts as many vectors as the table holds";
        const bool classifier = model->param.svm_type == C_SVC || model->param.svm_type == NU_SVC;
        int counted[2] = {0, 0};
        // Row numbers are gathered so that one failure names every offending row of the model.
        std::string offRows, outOfBound;
        for (int j = 0; j < model->l; ++j) {
            const double c = model->sv_coef[0][j];
            if (std::fabs(c) > m.bound)
                outOfBound += " " + std::to_string(j);
            if (!classifier) {
                if (c == 0)
                    offRows += " " + std::to_string(j);
                continue;
            }
            // Rows are grouped by class in label order: with nSV[0] at 52, rows 0 to 51 are group
            // 0 and the rest group 1.
            const int group = j < model->nSV[0] ? 0 : 1;
            // Both comparisons are strict, so a weight of 0 lands in offRows for either group.
            if (group == 0 ? c > 0 : c < 0)
                ++counted[group];
            else
                offRows += " " + std::to_string(j);
        }
        EXPECT_EQ(offRows, "") << m.name << ": rows of weight 0 or of the other class's sign";
        EXPECT_EQ(outOfBound, "") << m.name << ": rows weighing more than " << m.bound;
        if (classifier) {
            EXPECT_EQ(counted[0], model->nSV[0])
                << m.name << ": rows above 0, as the text counts label " << model->label[0];
            // Group 1 takes every row past nSV[0], so this also fails if the two class counts
            // don't add up to l.
            EXPECT_EQ(counted[1], model->nSV[1])
                << m.name << ": rows below 0, as the text counts label " << model->label[1];
        }
    }
}

TEST(ModelsTest, FirstScoreRisesWithTheProbabilityFromOneToFive)
{
    const Model score1(MQDListenerSVM_load_model(kScore1ModelHeader, score1_model_table));
    double last = 0;
    for (int i = 0; i <= 1000; ++i) {
        // One feature with index 1, then the -1 node that ends the list.
        const svm_node x[2] = {{1, i / 1000.0}, {-1, 0}};
        double value = 0;
        MQDListenerSVM_predict_values(score1.get(), x, &value);
        EXPECT_GE(value, 1);
        EXPECT_LE(value, 5);
        // The first point has no predecessor; from then on each step of 0.001 must raise the score
        // strictly.
        if (i > 0) {
            EXPECT_GT(value, last) << i / 1000.0;
        }
        last = value;
    }
}

TEST(ModelsTest, HeaderIsReadWithADecimalPointInAnyLocale)
{
    // Declared first, because setlocale below finds the locale through the LOCPATH set here.
    const CommaLocale comma;
    ASSERT_TRUE(comma.Built()) << "localedef could not build " << CommaLocale::kName
                               << ": scripts/setup installs the locales package that it needs";
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // A later setlocale may overwrite the string it returned, so the name is copied.
    const std::string saved = previous ? previous : "C";
    ASSERT_TRUE(std::setlocale(LC_NUMERIC, CommaLocale::kName));
    const std::string point = std::localeconv()->decimal_point;
    const Model model(MQDListenerSVM_load_model(
        "svm_type nu_svr kernel_type rbf gamma 0.5 nr_class 2 total_sv 2 feat_dim 2 rho -3.25 SV", kTable));
    // Restored before the assertions, since a failing ASSERT leaves the test at once and later
    // tests would inherit the comma.
    std::setlocale(LC_NUMERIC, saved.c_str());
    // Without a comma in force the test would prove nothing: a locale-bound parse stops at the
    // point and reads 0.5 as 0 and -3.25 as -3.
    ASSERT_EQ(point, ",") << "the process's locale must write numbers differently from the header";
    ASSERT_TRUE(model);
    EXPECT_EQ(model->param.gamma, 0.5);
    EXPECT_EQ(model->rho[0], -3.25);
}

TEST(ModelsTest, TableFillsTheVectorsAndTheCallersTextStays)
{
    // A writable array, so a loader that cut up the text in place would show in the comparison
    // with before. The three rho values match the pairs of three classes, 3 * 2 / 2, yet the model
    // reports two.
    char header[] = "svm_type:nu_svr kernel_type linear nr_class 3 total_sv 2 feat_dim 2 rho 1 2 3 SV";
    const std::string before = header;
    const Model model(MQDListenerSVM_load_model(header, kTable));
    ASSERT_TRUE(model);
    EXPECT_EQ(header, before);
    EXPECT_EQ(model->nr_class, 2) << "always two classes";
    EXPECT_EQ(model->sv_coef[0][0], 1.5);
    EXPECT_EQ(model->sv_coef[0][1], -1.5);
    EXPECT_EQ(model->SV[0][0].index, 1);
    EXPECT_EQ(model->SV[0][0].value, 0.25);
    EXPECT_EQ(model->SV[0][1].value, -0.5);
    EXPECT_EQ(model->SV[1][1].value, 0.125);
    EXPECT_EQ(model->SV[1][2].index, -1);
    // In LIBSVM a free_sv of 1 marks support vectors that the model owns and that are freed with
    // it.
    EXPECT_EQ(model->free_sv, 1);
}

TEST(ModelsTest, UnreadableOrUnusableHeadersAreRefused)
{
    const struct {
        const char* header;
        // What stderr holds ahead of the closing error line; empty where that line is all that's
        // expected, as when the text ends without SV.
        const char* message;
    } cases[] = {
        {"svm_type c_svm kernel_type rbf SV", "unknown svm type.\n"},
        {"svm_type nu_svr kernel_type gauss SV", "unknown kernel function.\n"},
        {"svm_type nu_svr colour blue SV", "unknown text in model file: [colour]\n"},
        {"svm_type nu_svr nr_class 2 total_sv 2 feat_dim 2 rho 1", ""},
        {"svm_type nu_svr nr_class 2 total_sv 2 feat_dim 2 rho", ""},
        // Prediction would read beyond these: fewer than two classes, no rho, no vectors or no features.
        {"svm_type nu_svr nr_class 1 total_sv 2 feat_dim 2 rho SV", "incomplete model header.\n"},
        {"svm_type nu_svr nr_class 2 total_sv 2 feat_dim 2 SV", "incomplete model header.\n"},
        {"svm_type nu_svr nr_class 2 total_sv 0 feat_dim 2 rho 1 SV", "incomplete model header.\n"},
        {"svm_type nu_svr nr_class 2 total_sv 2 feat_dim 0 rho 1 SV", "incomplete model header.\n"},
        {"svm_type c_svc nr_class 2 total_sv 2 feat_dim 2 rho 1 SV", "incomplete model header.\n"},
        {"svm_type c_svc nr_class 2 total_sv 2 feat_dim 2 rho 1 label 0 1 nr_sv 2 1 SV", "incomplete model header.\n"},
    };
    for (const auto& c : cases) {
        // Each capture must be closed by GetCapturedStderr before the next begins, so the check
        // between them is an EXPECT, which carries on after a failure.
        testing::internal::CaptureStderr();
        EXPECT_EQ(MQDListenerSVM_load_model(c.header, kTable), nullptr) << c.header;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string(c.message) + "ERROR: fscanf failed to read model\n")
            << c.header;
    }
}
