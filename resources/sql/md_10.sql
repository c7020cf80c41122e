-- Версия 10: остатки

-- Таблица: store
CREATE TABLE store (id BIGINT PRIMARY KEY NOT NULL, id_product INTEGER REFERENCES products (id) ON DELETE CASCADE, form_a_reg_id TEXT NOT NULL DEFAULT (''), form_b_reg_id TEXT NOT NULL DEFAULT (''), qty INTEGER NOT NULL DEFAULT (0), srv_state INTEGER NOT NULL DEFAULT (0), srv_state_date DATETIME NOT NULL DEFAULT (CURRENT_TIMESTAMP), srv_id DEFAULT NULL, srv_obj_ver BIGINT NOT NULL DEFAULT (0));;

-- Триггер: store_au_set_state_date
CREATE TRIGGER store_au_set_state_date AFTER UPDATE ON store FOR EACH ROW WHEN NEW.SRV_STATE <> OLD.SRV_STATE BEGIN
    UPDATE store SET srv_state_date = CURRENT_TIMESTAMP WHERE id = new.id;
END;;
