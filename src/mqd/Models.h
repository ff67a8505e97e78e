// The three support-vector models that score each second, and the loader that builds them from their texts.
#pragma once

#include <libsvm/svm.h>

/// Header texts in the model-file syntax; each is followed by its dense table of support vectors.
extern const char* const kQualityModelHeader;
extern const char* const kScore1ModelHeader;
extern const char* const kScore2ModelHeader;

/// Rows of (coefficient, feature values in index order), one per support vector.
inline constexpr int kQualityModelRows = 101;
inline constexpr int kScore1ModelRows = 140;
inline constexpr int kScore2ModelRows = 275;
inline constexpr int kQualityModelColumns = 15;
inline constexpr int kScore1ModelColumns = 2;
inline constexpr int kScore2ModelColumns = 15;
extern const double quality_model_table[kQualityModelRows * kQualityModelColumns];
extern const double score1_model_table[kScore1ModelRows * kScore1ModelColumns];
extern const double score2_model_table[kScore2ModelRows * kScore2ModelColumns];

/// The model of one header text and its table, or null (after lines on the standard error stream) when the header
/// cannot be read or describes a model that prediction could not use. The text is not changed.
svm_model* MQDListenerSVM_load_model(const char* header, const double* table);
/// Parses the header in place into the record; true when it ended with "SV".
bool my_read_model_header(char* text, svm_model* model);

double MQDListenerSVM_predict_probability(const svm_model* model, const svm_node* x, double* estimates);
double MQDListenerSVM_predict_values(const svm_model* model, const svm_node* x, double* values);
void MQDListenerSVM_free_and_destroy_model(svm_model** model);
