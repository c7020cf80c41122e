-- Версия 12: накладные, полученные из УТМ

update docs set utm_state=4;;

-- Таблица: doc_positions
ALTER TABLE doc_positions RENAME TO sqlitestudio_temp_table;;
CREATE TABLE doc_positions (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, id_doc INTEGER REFERENCES docs (id) ON DELETE CASCADE NOT NULL, identity INTEGER (0), id_product INTEGER REFERENCES products (id) ON DELETE RESTRICT NOT NULL, qty INTEGER NOT NULL DEFAULT (0), price INTEGER (0, 0) NOT NULL DEFAULT (0), prev_form_b_reg_id TEXT NOT NULL DEFAULT (''), curr_form_b_reg_id TEXT NOT NULL DEFAULT (''), form_a_reg_id TEXT NOT NULL DEFAULT (''));;
INSERT INTO doc_positions (id, id_doc, identity, id_product, qty, price, prev_form_b_reg_id, curr_form_b_reg_id, form_a_reg_id) SELECT id, id_doc, identity, id_product, qty, price, prev_form_b_reg_id, curr_form_b_reg_id, form_a_reg_id FROM sqlitestudio_temp_table;;
DROP TABLE sqlitestudio_temp_table;;
