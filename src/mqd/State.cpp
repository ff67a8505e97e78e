// The scorer's state with its three models; apart from the scoring so that the trainer links without the tables.
#include "mqd/Models.h"
#include "mqd/Scoring.h"

#include <new>

MQDState* InitMQDState()
{
    // Value initialisation leaves the three model pointers null, so FreeMQDState can also run on a
    // half-built state.
    auto* state = new MQDState{};
    state->numFeatures = kMqdFeatureCount;
    state->probability = -1;
    state->score1 = -1;
    state->score2 = -1;
    state->levelDb = -100;
    state->qualityModel = MQDListenerSVM_load_model(kQualityModelHeader, quality_model_table);
    state->score1Model = MQDListenerSVM_load_model(kScore1ModelHeader, score1_model_table);
    state->score2Model = MQDListenerSVM_load_model(kScore2ModelHeader, score2_model_table);
    // All three loads have been tried by now, so when one fails the others may still hold models
    // to release.
    if (!state->qualityModel || !state->score1Model || !state->score2Model) {
        FreeMQDState(&state);
        throw std::bad_alloc();
    }
    return state;
}

// Clears the caller's pointer after the release, so a second call through it returns at the first
// test.
void FreeMQDState(MQDState** state)
{
    if (!state || !*state)
        return;
    for (svm_model** model : {&(*state)->qualityModel, &(*state)->score1Model, &(*state)->score2Model}) {
        if (*model)
            MQDListenerSVM_free_and_destroy_model(model);
    }
    delete *state;
    *state = nullptr;
}
