"""Three neural models on planted data.

1. Id embeddings: 400 ids, each with its own effect on the target, plus a dense column. The embedding
   regressor learns one vector per id from the targets and boosted trees on top; its held-out error
   should be close to the noise (0.2) and far below that of predicting the mean. The id table itself
   (NeuralEmbeddingFeatures) is exported with its checksum and read back.
2. Links: three communities, a fifth of the edges inside them held out. The Node2Vec link predictor,
   fitted on the rest, should score the held-out edges above pairs across communities (the AUC).
3. A response curve from JSON rows: the outcome rises with the candidate value (a price, an offer) by a
   planted slope of 1.2; the fitted artifact is plain JSON text that the predict function takes back.
"""

import json
import os
import tempfile

import numpy as np

import vantrel

rng = np.random.default_rng(7)
work = tempfile.mkdtemp()

# ---- 1. id embeddings ----
effects = rng.uniform(-2.0, 2.0, 400)


def id_samples(per_id):
    index = np.tile(np.arange(400), per_id)
    column = rng.uniform(-1.0, 1.0, index.size)
    y = effects[index] + 0.5 * column + 0.2 * rng.normal(size=index.size)
    return (index * 7919 + 13).tolist(), y.tolist(), column[:, None].tolist()


ids, y, dense = id_samples(10)
test_ids, test_y, test_dense = id_samples(2)
regressor = vantrel.StandaloneNeuralEmbeddingRegressor(4, random_state=3, n_estimators=200, learning_rate=0.1)
regressor.fit(ids, y, dense)
predicted = np.array(regressor.predict(test_ids, test_dense))
rmse = np.sqrt(np.mean((predicted - np.array(test_y)) ** 2))
print(f"embedding regressor: held-out RMSE {rmse:.3f} (predicting the mean: {np.std(test_y):.3f})")
path = os.path.join(work, "regressor.json")
regressor.save_artifact_json(path)
again = vantrel.StandaloneNeuralEmbeddingRegressor.load_artifact_json(path)
print("  reloaded predictions equal:", again.predict(test_ids[:5], test_dense[:5]) == list(predicted[:5]))

features = vantrel.NeuralEmbeddingFeatures(4, random_state=3)
rows = features.fit_transform(np.array(ids, dtype=np.uint64), np.array(y))
features.export(os.path.join(work, "table.json"))
table = vantrel.NeuralEmbeddingFeatures.from_artifact(os.path.join(work, "table.json"))
print(f"  id table: {len(table.artifact_rows())} rows of {table.dim}; an unseen id gets the mean row:",
      np.allclose(table.transform(np.array([1], dtype=np.uint64))[0],
                  np.mean([values for _, values in table.artifact_rows()], axis=0), atol=1e-6))

# ---- 2. links ----
size, communities = 20, 3
n = size * communities
label = np.arange(n) // size
inside, across = [], []
for a in range(n):
    for b in range(a + 1, n):
        if label[a] == label[b] and rng.random() < 0.35:
            inside.append((a, b))
        elif label[a] != label[b] and rng.random() < 0.02:
            across.append((a, b))
inside = [inside[k] for k in rng.permutation(len(inside))]
held, kept = inside[: len(inside) // 5], inside[len(inside) // 5:] + across
edges = kept + [(b, a) for a, b in kept]
cross = [(a, b) for a in range(n) for b in range(a + 1, n) if label[a] != label[b] and (a, b) not in set(across)]
predictor = vantrel.StandaloneNode2VecLinkPredictor(dim=16, walk_length=10, walks_per_node=10, window_size=3,
                                                    epochs=5, backend="cpu")
predictor.fit(n, edges)
positive, negative = np.array(predictor.predict_scores(held)), np.array(predictor.predict_scores(cross))
auc = np.mean(positive[:, None] > negative[None, :]) + 0.5 * np.mean(positive[:, None] == negative[None, :])
print(f"Node2Vec link predictor: held-out edge AUC {auc:.3f} against cross-community pairs")

# ---- 3. a response curve from JSON rows ----
response_rows = []
for i in range(300):
    x = rng.normal(size=2)
    candidate = 2.0 * rng.random()
    response_rows.append({"group_id": f"g{i % 5}", "candidate_id": f"c{i}", "candidate_value": candidate,
                          "features": x.tolist(), "response": 1.2 * candidate + 0.5 * x[0] + 0.1 * rng.normal()})
artifact = vantrel.deep_response_curve_fit_value(json.dumps(response_rows), "score", "increasing", "cpu")
print(f"response curve: candidate slope {json.loads(artifact)['candidate_slope']:.3f} (planted 1.2)")
offers = [{"candidate_id": name, "candidate_value": value, "features": [0.0, 0.0]}
          for name, value in [("low", 0.5), ("high", 1.5)]]
for row in json.loads(vantrel.deep_response_curve_predict_value(artifact, json.dumps(offers))):
    print(f"  {row['candidate_id']}: response score {row['response_score']:.3f}")

for name in os.listdir(work):
    os.remove(os.path.join(work, name))
os.rmdir(work)
